#include "server/compiled_pages.h"

#include "server/embed_file.h"

// The pages assembled from web/<page>/ at build time are copied into the program's read-only
// data by the assembler (.incbin), like the pictures in compiled_assets.cpp.
// The build gives this file the folder's absolute path and rebuilds it when a
// page changes.
#ifndef SOLVARINE_PAGES_DIR
#error "SOLVARINE_PAGES_DIR must name the folder that holds the page files"
#endif

#define SV_EMBED_PAGE(sym, file) SV_EMBED_FILE(sym, SOLVARINE_PAGES_DIR "/" file)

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
