// Solvarine TV: turns this computer into a media server for the televisions
// in the home, with its dashboard in a desktop window.

#include "desktop/desktop_app.h"

int main(int argc, char** argv) { sv::run_app(argc, argv); }
