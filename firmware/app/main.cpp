// Placeholder entry point: the slideshow driver replaces it.
#include "common_types.h"
#include "s3c44b0x.h"

extern "C" int main(void) __attribute__((section(".text.main")));

extern "C" int main(void)
{
    WTCON = 0;
    return 0;
}
