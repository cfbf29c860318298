/*
 * Holds the waiting document as one self-contained string, which create_window hands to WebKit
 * while the port is pending and port_settled replaces by loading the window's pending address.
 */
#include "desktop/starting_page.h"

namespace sv {

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
// The content policy admits inline styles only: a script, image or web font added to the markup
// would not load, and the ring turns by CSS alone.
const char* starting_page() {
    return R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>Solvarine TV</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 18px;
    background: #060813; color: #ffffff;
    font: 400 14px/1.45 Inter, "Inter Variable", system-ui, "DejaVu Sans", sans-serif;
    -webkit-font-smoothing: antialiased; cursor: default; user-select: none;
  }
  h1 { margin: 0; font-size: 28px; font-weight: 800; letter-spacing: -0.02em; }
  p { margin: 0; color: #94a3b8; font-size: 15px; }
  .ring {
    width: 34px; height: 34px; border-radius: 50%;
    border: 3px solid rgba(255, 255, 255, 0.08); border-top-color: #a855f7;
    animation: turn 0.9s linear infinite;
  }
  @keyframes turn { to { transform: rotate(360deg); } }
</style>
</head>
<body>
  <div class="ring" aria-hidden="true"></div>
  <h1>Solvarine TV</h1>
  <p>Starting…</p>
</body>
</html>
)HTML";
}

}  // namespace sv
