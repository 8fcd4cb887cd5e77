// The compiled resources ride in a section that is never loaded into memory; the module services
// find it again through the executable file's own section headers.
#include "posix/module/module.h"

__asm__(".pushsection " TARN_RESOURCE_SECTION ",\"\",@progbits\n"
        ".incbin \"" TARN_RESOURCE_FILE "\"\n"
        ".popsection\n");
