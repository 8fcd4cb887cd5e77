// The compiled resources ride in a section that is never loaded into memory; the module services
// find it again through the executable file's own section headers. Nothing refers to it, so it is
// marked to be kept ("R") when the linker drops unused sections.
#include "posix/module/module.h"

__asm__(".pushsection " TARN_RESOURCE_SECTION ",\"R\",@progbits\n"
        ".incbin \"" TARN_RESOURCE_FILE "\"\n"
        ".popsection\n");
