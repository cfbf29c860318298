#include "server/compiled_pages.h"

// The HTML files under assets/pages/ are copied into the program's read-only
// data by the assembler (.incbin), like the pictures in compiled_assets.cpp.
// The build gives this file the folder's absolute path and rebuilds it when a
// page changes.
#ifndef SOLVARINE_PAGES_DIR
#error "SOLVARINE_PAGES_DIR must name the folder that holds the page files"
#endif

#define SV_EMBED_PAGE(sym, file)                                         \
    __asm__(".pushsection .rodata\n"                                     \
            ".balign 16\n"                                               \
            ".globl " #sym "_start\n"                                    \
            ".hidden " #sym "_start\n"                                   \
            #sym "_start:\n"                                             \
            ".incbin \"" SOLVARINE_PAGES_DIR "/" file "\"\n"             \
            ".globl " #sym "_end\n"                                      \
            ".hidden " #sym "_end\n"                                     \
            #sym "_end:\n"                                               \
            ".popsection\n");                                            \
    extern "C" __attribute__((visibility("hidden"))) const char sym##_start[]; \
    extern "C" __attribute__((visibility("hidden"))) const char sym##_end[]

SV_EMBED_PAGE(sv_page_dashboard, "dashboard.html");
SV_EMBED_PAGE(sv_page_remote, "remote.html");

namespace sv {

std::string_view dashboard_page() {
    return {sv_page_dashboard_start, static_cast<std::size_t>(sv_page_dashboard_end - sv_page_dashboard_start)};
}

std::string_view remote_page() {
    return {sv_page_remote_start, static_cast<std::size_t>(sv_page_remote_end - sv_page_remote_start)};
}

}  // namespace sv
