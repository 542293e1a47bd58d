/* The stb implementations for the Windows build, compiled once from the
 * distribution's headers: the same set the Linux build gets from libstb
 * (images, PNG writing, resizing, the TrueType reader and the rectangle
 * packer Dear ImGui uses). */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb_rect_pack.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
