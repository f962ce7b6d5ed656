// The resources built into viva.exe (viva.rc): the manifest, the program's picture and the help
// button's picture.
#pragma once

#define kProgramPictureResource 101
#define kHelpButtonResource 102
