// The decompressor's banner, line by line, as varkestrolium_d prints it
// before anything else (each line followed by a line feed); the web page's
// trace download starts with it too.
#pragma once

namespace vark {

inline constexpr const char* decompressor_banner[] = {
    ":::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::",
    ":: VARKESTROLIUM (GLIVET) SNES DECOMPRESSOR                              ::",
    ":: Version: alpha                                                        ::",
    ":: Date: 2014.11.03                                                      ::",
    ":: Author: zelquo                                                        ::",
    ":: Usage: varkestrolium_d.exe [input_file] [output_file] [offset]        ::",
    ":: Example of usage:                                                     ::",
    ":: varkestrolium_d.exe \"Varkestrolium (U).smc\" \"output.bin\" 0x2DBA32     ::",
    ":::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::",
};

}  // namespace vark
