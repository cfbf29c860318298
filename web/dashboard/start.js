"use strict";
// Start-up: wire every area, then load what the page shows and start the
// two timers that run for the life of the page.

const ACTIVITY_EVERY_MS = 60000;
const SCAN_WATCH_EVERY_MS = 5000;

function startDashboard() {
  setUpAskDialog();
  setUpMenu();
  setUpEscape();
  setUpFoldersDialog();
  setUpAlbumsPanel();
  setUpAlbumEditor();
  setUpTvs();
  setUpRemoteAccess();
  setUpLibrary();
  setUpPlayer();
  document.getElementById("minimizeButton").addEventListener("click", minimizeAppToTray);
  drawTvList();
  drawFolderList();
  drawAlbumGrid();

  loadInfo().then(offerSuggestedFolders);
  findTvs(true);
  loadAlbums();
  loadAccess();
  loadActivity();
  loadRemoteTvs();
  refreshShareLabel();
  setInterval(loadActivity, ACTIVITY_EVERY_MS);
  startScanWatcher(SCAN_WATCH_EVERY_MS);
}

// The markup above the scripts is complete here: its pictures get their
// addresses before the first paint.
placeAssets();
document.addEventListener("DOMContentLoaded", startDashboard);
