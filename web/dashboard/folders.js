"use strict";
// Media folders: the folders dialog, adding (chooser, pasted path, drop),
// removing and opening folders, scanning again, and the first-run
// suggestions.

const FIRST_RUN_KEY = "sv_first_run_done";

function openFoldersDialog() {
  document.getElementById("pathField").value = "";
  drawFolderList();
  showLayer(document.getElementById("foldersDialog"));
}

function closeFoldersDialog() {
  hideLayer(document.getElementById("foldersDialog"));
}

function folderCounts(folder) {
  let videos = 0;
  let photos = 0;
  for (const item of allMediaFiles) {
    if (item.rootFolder !== folder && !String(item.path || "").startsWith(folder)) continue;
    if (isVideo(item)) videos += 1;
    else if (isPhoto(item)) photos += 1;
  }
  return { videos, photos };
}

function drawFolderList() {
  const list = document.getElementById("folderList");
  if (connectedFolders.length === 0) {
    list.replaceChildren(el("li", { class: "empty", text: "No connected media folders. Click '+ Add Folder' above to get started." }));
    return;
  }
  list.replaceChildren(...connectedFolders.map((folder) => {
    const { videos, photos } = folderCounts(folder);
    const line = videos + photos === 0
      ? "Indexed folder location"
      : `${videos.toLocaleString()} videos \u2022 ${photos.toLocaleString()} photos`;
    return el("li", { class: "folder-row" },
      el("div", { class: "folder-text" },
        el("span", { class: "folder-path", text: folder, title: folder }),
        el("span", { class: "muted", text: line })),
      el("div", { class: "folder-buttons" },
        el("button", { type: "button", class: "button secondary small", text: "Open this folder",
          onclick: () => openPathInWindows(folder) }),
        el("button", { type: "button", class: "button danger small", text: "Remove this folder",
          onclick: () => removeFolder(folder) })));
  }));
}

async function triggerHeaderAddFolder() {
  if (!hasBridge()) {
    showToast("Paste or drag a folder here to add it");
    return;
  }
  let picked;
  try {
    picked = await invokeCommand("pick_folder");
  } catch (failure) {
    showToast(`Folder browser failed: ${failureText(failure)}`, true);
    openFoldersDialog();
    return;
  }
  if (Array.isArray(picked)) picked = picked[0];
  else if (picked && typeof picked === "object") picked = picked.path;
  if (typeof picked === "string" && picked) await addFolder(picked);
}

// A path copied from a file manager often comes wrapped in quotes.
function cleanPastedPath(text) {
  return String(text).trim().replace(/^["']/, "").replace(/["']$/, "");
}

async function addTypedFolder() {
  const field = document.getElementById("pathField");
  const path = cleanPastedPath(field.value);
  if (!path) {
    showToast("Paste a folder path first", true);
    return;
  }
  field.value = "";
  await addFolder(path);
}

async function addFolder(path) {
  if (!path) return;
  showToast("Scanning folder...");
  let reply;
  try {
    reply = await apiPost("/api/folders/add", { folder: path });
  } catch (failure) {
    showToast(`Couldn't reach the Solvarine server: ${failureText(failure)}`, true);
    return;
  }
  if (reply.status !== "ok") {
    showToast(`Error: ${reply.message}`, true);
    return;
  }
  if (Array.isArray(reply.folders)) connectedFolders = reply.folders;
  drawFolderList();
  // An album editor open beneath lists the new folder before the toast says
  // it was added; its items follow once the library is read again.
  if (isShown("albumEditor")) aeLibraryChanged();
  showToast("Added folder successfully!");
  await Promise.all([loadFiles(), loadActivity()]);
}

async function removeFolder(path) {
  showToast("Removing folder...");
  let reply;
  try {
    reply = await apiPost("/api/folders/remove", { folder: path });
  } catch (failure) {
    showToast("Server error removing folder", true);
    return;
  }
  if (reply.status !== "ok") {
    showToast(`Error: ${reply.message}`, true);
    return;
  }
  connectedFolders = Array.isArray(reply.folders) ? reply.folders : [];
  drawFolderList();
  showToast("Folder removed");
  await Promise.all([loadFiles(), loadActivity()]);
}

async function openPathInWindows(folder) {
  if (!folder) {
    showToast("Add a media folder first", true);
    return;
  }
  if (hasBridge()) {
    try {
      await invokeCommand("open_folder", { path: folder });
    } catch (failure) {
      showToast(failureText(failure), true);
    }
    return;
  }
  let reply;
  try {
    reply = await apiPost("/api/open-folder", { folder });
  } catch (failure) {
    showToast("Couldn't open that folder", true);
    return;
  }
  if (reply.status !== "ok") showToast(reply.message || "Couldn't open that folder", true);
}

async function rescan() {
  showToast("Rescanning media library...");
  let reply;
  try {
    reply = await apiPost("/api/rescan");
  } catch (failure) {
    await loadFiles();
    showToast("Library synchronized");
    return;
  }
  showToast(reply.scanning === true ? "Looking through your folders…" : "Library up to date");
  await loadFiles();
}

// ---- Dropping folders -----------------------------------------------------

function setUpFolderDrops() {
  const dialog = document.getElementById("foldersDialog");
  const bar = document.getElementById("pathBar");
  dialog.addEventListener("dragover", () => bar.classList.add("drag-over"));
  dialog.addEventListener("dragleave", (event) => {
    if (!dialog.contains(event.relatedTarget)) bar.classList.remove("drag-over");
  });
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    bar.classList.remove("drag-over");
    if (!hasBridge()) showToast("Paste the folder path instead - a browser cannot read it from a drop", true);
  });

  // In the desktop window a drop anywhere hands over its real paths.
  const bridge = bridgeObject();
  if (hasBridge() && bridge.event && typeof bridge.event.listen === "function") {
    bridge.event.listen("file-drop", async (event) => {
      const paths = event && event.payload && Array.isArray(event.payload.paths) ? event.payload.paths : [];
      openFoldersDialog();
      for (const path of paths) await addFolder(path);
    });
  }
}

function setUpFoldersDialog() {
  const dialog = document.getElementById("foldersDialog");
  for (const close of dialog.querySelectorAll("[data-close]")) close.addEventListener("click", closeFoldersDialog);
  document.getElementById("addFolderButton").addEventListener("click", triggerHeaderAddFolder);
  document.getElementById("pathAdd").addEventListener("click", addTypedFolder);
  document.getElementById("pathField").addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      addTypedFolder();
    }
  });
  document.getElementById("heroAddMedia").addEventListener("click", openFoldersDialog);
  onEscape(4, () => isShown("foldersDialog"), closeFoldersDialog);
  setUpFolderDrops();
}

// ---- First-run suggestions ------------------------------------------------

async function offerSuggestedFolders() {
  if (localStorage.getItem(FIRST_RUN_KEY) || connectedFolders.length > 0) return;
  let suggestions;
  try {
    const reply = await apiGet("/api/suggestions");
    suggestions = Array.isArray(reply.suggestions) ? reply.suggestions : [];
  } catch (failure) {
    console.error("Couldn't load folder suggestions:", failure);
    return;
  }
  if (suggestions.length === 0) return;

  const dialog = document.getElementById("suggestDialog");
  const boxes = [];
  document.getElementById("suggestionList").replaceChildren(...suggestions.map((s) => {
    const box = el("input", { type: "checkbox" });
    box.checked = s.recommended === true;
    box.dataset.path = String(s.path || "");
    boxes.push(box);
    const count = Number(s.sampleCount) >= 200 ? "200+" : String(Number(s.sampleCount) || 0);
    return el("li", {},
      el("label", { class: "suggestion-row" }, box,
        el("span", { class: "suggestion-text" },
          el("strong", { text: String(s.label || "") }),
          el("span", { class: "muted folder-path", text: String(s.path || "") })),
        el("span", { class: "pill", text: `${count} files` })));
  }));

  const finish = () => {
    localStorage.setItem(FIRST_RUN_KEY, "1");
    hideLayer(dialog);
  };
  for (const close of dialog.querySelectorAll("[data-close]")) close.onclick = finish;
  document.getElementById("suggestAdd").onclick = async () => {
    const paths = boxes.filter((b) => b.checked).map((b) => b.dataset.path);
    finish();
    if (paths.length === 0) return;
    showToast(`Adding ${paths.length} ${plural(paths.length, "folder", "folders")}…`);
    for (const folder of paths) {
      try {
        await apiPost("/api/folders/add", { folder });
      } catch (failure) {
        console.error("Couldn't add a suggested folder:", failure);
      }
    }
    await Promise.all([loadInfo(), loadActivity()]);
  };
  showLayer(dialog);
  document.getElementById("suggestAdd").focus();
}
