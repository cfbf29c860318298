"use strict";
// The album editor: a full page where the person picks whole folders,
// sub-folders and single items for an album. All selection tests are prefix
// tests on lower-cased full paths ("rootFolder/path"). On a library of a
// hundred thousand items every pass over it counts: each item's lower-cased
// path is made once, and what the selection means (the chosen items, the
// folders with something chosen deeper) is worked out once per change of the
// selection, not once per check box drawn.

const AE_WINDOW = 96;
const AE_STEP = 192;
const THIS_FOLDER = "(this folder)";

const ae = {
  albumId: "",
  folders: new Set(),
  files: new Set(),
  sources: [],
  open: new Set(),
  active: new Map(),
  windows: new Map(),
  cursors: new Map(),
  previewOpen: false,
  previewShown: AE_WINDOW,
  summary: null, // aeSummary(), until the selection changes
  paths: [], // lower-cased full paths, one per item of `pathsOf`
  pathsOf: null, // the allMediaFiles list `paths` was made for
  tiles: new Map(), // drawn tiles by item id, kept while the library stays
  previewTiles: new Map(),
  foldersDrawn: [], // the connectedFolders and allMediaFiles lists the sources were made from
  itemsDrawn: [],
};

function lowerPath(path) {
  return String(path).toLowerCase();
}

const aeLowerPaths = new WeakMap();

// Lower-cased full paths of the whole library, in library order, made once
// per library list.
function aeLibraryPaths() {
  if (ae.pathsOf !== allMediaFiles) {
    ae.paths = allMediaFiles.map((item) => {
      const path = lowerPath(fullPathOf(item));
      aeLowerPaths.set(item, path);
      return path;
    });
    ae.pathsOf = allMediaFiles;
  }
  return ae.paths;
}

// The item's full path, lower-cased.
function aeLowerPathOf(item) {
  let path = aeLowerPaths.get(item);
  if (path === undefined) {
    path = lowerPath(fullPathOf(item));
    aeLowerPaths.set(item, path);
  }
  return path;
}

// The items the folder holds, at any depth.
function aeItemsInFolder(folder) {
  const prefix = `${lowerPath(folder)}/`;
  const paths = aeLibraryPaths();
  return allMediaFiles.filter((item, i) => paths[i].startsWith(prefix));
}

// Call after every change of ae.folders or ae.files.
function aeSelectionChanged() {
  ae.summary = null;
}

// What the selection means, worked out once per change: `selected` tells
// whether an item is in the album, `chosen` lists those items in library
// order, and `deeper` holds every lower-cased folder path with a chosen folder
// or a picked item somewhere below it (each "/" of such a path ends one).
function aeSummary() {
  if (ae.summary) return ae.summary;
  const prefixes = [...ae.folders].map((f) => `${lowerPath(f)}/`);
  const inFolder = (path) => {
    for (const prefix of prefixes) if (path.startsWith(prefix)) return true;
    return false;
  };
  const selected = prefixes.length === 0
    ? (item) => ae.files.has(item.id)
    : (item) => ae.files.has(item.id) || inFolder(aeLowerPathOf(item));
  const chosen = [];
  const deeper = new Set();
  const addAncestors = (path) => {
    for (let cut = path.indexOf("/"); cut !== -1; cut = path.indexOf("/", cut + 1)) deeper.add(path.slice(0, cut));
  };
  for (const folder of ae.folders) addAncestors(lowerPath(folder));
  const paths = aeLibraryPaths();
  for (let i = 0; i < allMediaFiles.length; i += 1) {
    const item = allMediaFiles[i];
    if (ae.files.has(item.id)) {
      chosen.push(item);
      addAncestors(paths[i]);
    } else if (prefixes.length > 0 && inFolder(paths[i])) {
      chosen.push(item);
    }
  }
  ae.summary = { selected, chosen, deeper };
  return ae.summary;
}

// True when the path is a selected folder or lies inside one.
function aeCovered(path) {
  const probe = `${lowerPath(path)}/`;
  for (const folder of ae.folders) {
    if (probe.startsWith(`${lowerPath(folder)}/`)) return true;
  }
  return false;
}

// True when a selected folder or a picked item lies below the path.
function aeHasDeeper(path) {
  return aeSummary().deeper.has(lowerPath(path));
}

function lastNameOf(path) {
  const text = String(path);
  const name = text.slice(text.lastIndexOf("/") + 1);
  return name || text;
}

// One source per connected folder, its items grouped by their first
// sub-folder; items right in the folder go under "(this folder)".
function aeBuildSources() {
  ae.tiles = new Map();
  ae.previewTiles = new Map();
  ae.foldersDrawn = connectedFolders;
  ae.itemsDrawn = allMediaFiles;
  return connectedFolders.map((folder) => {
    const items = allMediaFiles.filter((item) => item.rootFolder === folder);
    const groups = new Map();
    for (const item of items) {
      const path = String(item.path || "");
      const cut = path.indexOf("/");
      const name = cut === -1 ? THIS_FOLDER : path.slice(0, cut);
      if (!groups.has(name)) {
        groups.set(name, { name, path: name === THIS_FOLDER ? folder : `${folder}/${name}`, items: [] });
      }
      groups.get(name).items.push(item);
    }
    return { folder, name: lastNameOf(folder), items, groups: [...groups.values()] };
  });
}

function openAlbumEditor(albumId) {
  const album = albumId ? myAlbums.find((a) => a.id === albumId) : null;
  ae.albumId = album ? album.id : "";
  ae.folders = new Set(album && Array.isArray(album.folders) ? album.folders : []);
  ae.files = new Set(album && Array.isArray(album.files) ? album.files : []);
  aeSelectionChanged();
  ae.sources = aeBuildSources();
  ae.open = new Set();
  ae.active = new Map();
  ae.windows = new Map();
  ae.cursors = new Map();
  ae.previewOpen = false;
  ae.previewShown = AE_WINDOW;
  document.getElementById("aeTitle").textContent = album ? "Edit Album" : "Create a New Album";
  document.getElementById("aeCrumb").textContent = album ? String(album.name || "") : "Create New Album";
  const name = document.getElementById("aeName");
  name.value = album ? String(album.name || "").slice(0, 100) : "";
  aeCountName();
  aeDraw();
  document.body.classList.add("editor-open");
  showLayer(document.getElementById("albumEditor"));
  placeToast();
  name.focus();
}

// The library was read again while the editor is open (a folder added from
// "Add Media Source", a scan settled): when its folders or items differ from
// those drawn, draw the sources anew, keeping the selection. An unchanged
// library leaves the page alone, tiles and scroll position included.
function aeLibraryChanged() {
  if (aeSameLibrary(ae.foldersDrawn, ae.itemsDrawn)) return;
  ae.sources = aeBuildSources();
  aeSelectionChanged();
  aeDraw();
}

function aeSameLibrary(folders, items) {
  if (folders.length !== connectedFolders.length || folders.some((f, i) => f !== connectedFolders[i])) return false;
  if (items.length !== allMediaFiles.length) return false;
  const keys = ["id", "rootFolder", "path", "name", "title", "thumbUrl"];
  return items.every((item, i) => keys.every((key) => item[key] === allMediaFiles[i][key]));
}

function closeAlbumEditor() {
  document.body.classList.remove("editor-open");
  hideLayer(document.getElementById("albumEditor"));
  placeToast();
}

// The tiles kept for redrawing, on screen or not (their pictures are filled
// in with the rest of the page's).
function aeKeptTiles() {
  return [...ae.tiles.values(), ...ae.previewTiles.values()];
}

function aeCountName() {
  document.getElementById("aeNameCount").textContent = `${document.getElementById("aeName").value.length} / 100`;
}

function aeToggleFolder(path) {
  if (ae.folders.has(path)) ae.folders.delete(path);
  else ae.folders.add(path);
  aeSelectionChanged();
  aeDraw();
}

// A click on an item inside a chosen folder means "all of this folder but
// this item": the folder is opened up into its items first.
function aeToggleFile(item) {
  if (!ae.files.has(item.id)) {
    const path = aeLowerPathOf(item);
    let longest = null;
    for (const folder of ae.folders) {
      if (path.startsWith(`${lowerPath(folder)}/`) && (!longest || folder.length > longest.length)) longest = folder;
    }
    if (longest) {
      ae.folders.delete(longest);
      for (const other of aeItemsInFolder(longest)) ae.files.add(other.id);
    }
  }
  if (ae.files.has(item.id)) ae.files.delete(item.id);
  else ae.files.add(item.id);
  aeSelectionChanged();
  aeDraw();
}

function checkBox(state, onChange, label) {
  const box = el("input", { type: "checkbox", "aria-label": label });
  box.checked = state.checked;
  box.indeterminate = !state.checked && state.partly;
  box.disabled = Boolean(state.disabled);
  box.addEventListener("click", (event) => event.stopPropagation());
  box.addEventListener("change", onChange);
  return box;
}

// An item's tile, made once and kept in `cache` (the tiles of one place) so a
// redraw only moves it and sets its state; a click toggles the item.
function aeTile(cache, item, selected) {
  let tile = cache.get(item.id);
  if (!tile) {
    tile = el("button", { type: "button", "data-id": item.id, title: hoverText(item),
      onclick: () => aeToggleFile(item) },
      placeThumbnail(el("span", { class: "thumb" }, el("span", { class: "tick", "aria-hidden": "true" })), item),
      el("span", { class: "tile-title", text: String(item.title || item.name || "") }));
    cache.set(item.id, tile);
  }
  tile.className = selected ? "ae-tile picked" : "ae-tile";
  tile.setAttribute("aria-pressed", String(selected));
  return tile;
}

function aeWindowed(key, items, selected, holder) {
  const shown = ae.windows.get(key) || AE_WINDOW;
  const tiles = items.slice(0, shown).map((item) => aeTile(ae.tiles, item, selected(item)));
  holder.replaceChildren(...tiles);
  if (items.length > shown) {
    holder.append(el("button", { type: "button", class: "show-more", onclick: () => {
      ae.windows.set(key, shown + AE_STEP);
      aeDraw();
    } }, `Show more (${(items.length - shown).toLocaleString()} left)`));
  }
}

function aeSourceBody(source, selected) {
  const activeName = ae.active.get(source.folder) || (source.groups[0] && source.groups[0].name);
  const group = source.groups.find((g) => g.name === activeName) || source.groups[0];
  const list = el("div", { class: "ae-groups" }, ...source.groups.map((g) => {
    const covered = aeCovered(g.path);
    const state = { checked: covered, partly: aeHasDeeper(g.path), disabled: covered && !ae.folders.has(g.path) };
    return el("div", { class: g === group ? "ae-group active" : "ae-group" },
      checkBox(state, () => aeToggleFolder(g.path), g.name),
      el("button", { type: "button", class: "ae-group-name", onclick: () => {
        ae.active.set(source.folder, g.name);
        aeDraw();
      } }, el("span", { text: g.name }), el("span", { class: "muted", text: g.items.length.toLocaleString() })));
  }));
  if (!group) return el("div", { class: "ae-body" }, el("p", { class: "empty", text: "This folder has no photos or videos yet." }));
  const key = `${source.folder}\n${group.name}`;
  const picked = group.items.filter(selected).length;
  const tiles = el("div", { class: "ae-tiles", id: "aeTiles" });
  aeWindowed(key, group.items, selected, tiles);
  return el("div", { class: "ae-body" }, list,
    el("div", { class: "ae-items" },
      el("div", { class: "ae-items-head" },
        el("strong", { text: group.name }),
        el("span", { class: "muted", text: `\u2022 ${group.items.length.toLocaleString()} items` }),
        el("button", { type: "button", class: "button secondary small", text: "Select All", onclick: () => {
          ae.folders.add(group.path);
          aeSelectionChanged();
          aeDraw();
        } }),
        el("span", { class: "muted ae-picked", text: `${picked.toLocaleString()} selected` }),
        el("span", { class: "ae-jumps", title: "Jump between selected items" },
          el("button", { type: "button", class: "icon-button small", "aria-label": "Previous selected item", text: "\u2039",
            onclick: () => aeJump(source, group, -1) }),
          el("button", { type: "button", class: "icon-button small", "aria-label": "Next selected item", text: "\u203a",
            onclick: () => aeJump(source, group, 1) }))),
      tiles));
}

function aeJump(source, group, step) {
  const { selected } = aeSummary();
  const positions = [];
  group.items.forEach((item, i) => { if (selected(item)) positions.push(i); });
  if (positions.length === 0) {
    showToast("Nothing selected in this folder", true);
    return;
  }
  const key = `${source.folder}\n${group.name}`;
  const cursor = ae.cursors.has(key) ? ae.cursors.get(key) : -1;
  const next = cursor === -1 && step < 0 ? positions.length - 1 : (cursor + step + positions.length) % positions.length;
  ae.cursors.set(key, next);
  const target = positions[next];
  const shown = ae.windows.get(key) || AE_WINDOW;
  if (target >= shown) {
    ae.windows.set(key, Math.ceil((target + 1) / AE_WINDOW) * AE_WINDOW);
    aeDraw();
  }
  const tile = document.querySelectorAll("#aeTiles .ae-tile")[target];
  if (!tile) return;
  tile.scrollIntoView({ behavior: "smooth", block: "center" });
  // Only the tile just reached carries the flash, so it marks where the cursor is.
  for (const earlier of document.querySelectorAll("#aeTiles .ae-tile.flash")) earlier.classList.remove("flash");
  void tile.offsetWidth;
  tile.classList.add("flash");
}

function aeDraw() {
  const { selected, chosen } = aeSummary();
  const sources = document.getElementById("aeSources");
  if (ae.sources.length === 0) {
    sources.replaceChildren(el("p", { class: "empty", text: "No media folders yet. Add one first." }));
  } else {
    sources.replaceChildren(...ae.sources.map((source) => {
      const open = ae.open.has(source.folder);
      const state = { checked: aeCovered(source.folder), partly: aeHasDeeper(source.folder) };
      const row = el("div", { class: open ? "ae-source open" : "ae-source", role: "button", tabindex: "0",
        "aria-expanded": String(open) },
        checkBox(state, () => aeToggleFolder(source.folder), source.name),
        el("span", { class: "ae-source-text" },
          el("strong", { text: source.name }),
          el("span", { class: "muted folder-path", text: source.folder })),
        el("span", { class: "muted", text: `${source.items.length.toLocaleString()} items` }),
        el("span", { class: "ae-arrow", "aria-hidden": "true", text: open ? "\u25be" : "\u25b8" }));
      const toggle = () => {
        if (ae.open.has(source.folder)) ae.open.delete(source.folder);
        else ae.open.add(source.folder);
        aeDraw();
      };
      row.addEventListener("click", toggle);
      row.addEventListener("keydown", (event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          toggle();
        }
      });
      return el("div", { class: "ae-source-block" }, row, open ? aeSourceBody(source, selected) : null);
    }));
  }

  document.getElementById("aePreviewCount").textContent = `${chosen.length.toLocaleString()} items`;
  const preview = document.getElementById("aePreview");
  preview.hidden = !ae.previewOpen;
  if (ae.previewOpen) {
    if (chosen.length === 0) {
      preview.replaceChildren(el("p", { class: "empty", text: "Nothing in the album yet. Pick folders or items above." }));
    } else {
      const tiles = chosen.slice(0, ae.previewShown).map((item) => aeTile(ae.previewTiles, item, true));
      preview.replaceChildren(...tiles);
      if (chosen.length > ae.previewShown) {
        preview.append(el("button", { type: "button", class: "show-more", onclick: () => {
          ae.previewShown += AE_STEP;
          aeDraw();
        } }, `Show more (${(chosen.length - ae.previewShown).toLocaleString()} left)`));
      }
    }
  }
  document.getElementById("aeTotal").textContent = chosen.length > 0
    ? `${chosen.length.toLocaleString()} items selected`
    : "Nothing selected yet";
}

async function saveAlbum() {
  const name = document.getElementById("aeName").value.trim();
  if (!name) {
    showToast("Give the album a name first", true);
    return;
  }
  if (ae.folders.size === 0 && ae.files.size === 0) {
    showToast("Choose at least one folder or item", true);
    return;
  }
  let reply;
  try {
    reply = await apiPost("/api/albums/save", { id: ae.albumId, name, folders: [...ae.folders], files: [...ae.files] });
  } catch (failure) {
    showToast("Couldn't reach the server", true);
    return;
  }
  if (reply.status !== "ok") {
    showToast(reply.message || "Couldn't save the album", true);
    return;
  }
  closeAlbumEditor();
  await Promise.all([loadAlbums(), loadActivity()]);
  showToast(`Album "${name}" saved`);
}

function setUpAlbumEditor() {
  document.getElementById("aeName").addEventListener("input", aeCountName);
  for (const id of ["aeBack", "aeCancel"]) document.getElementById(id).addEventListener("click", closeAlbumEditor);
  document.getElementById("aeSave").addEventListener("click", saveAlbum);
  document.getElementById("aeAddSource").addEventListener("click", openFoldersDialog);
  document.getElementById("aePreviewToggle").addEventListener("click", () => {
    ae.previewOpen = !ae.previewOpen;
    document.getElementById("aePreviewToggle").setAttribute("aria-expanded", String(ae.previewOpen));
    aeDraw();
  });
  document.getElementById("createAlbum").addEventListener("click", () => openAlbumEditor(""));
  // A footer that wraps onto more lines (a narrower window) lifts the toast
  // with it.
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(placeToast).observe(document.querySelector("#albumEditor .ae-footer"));
  }
  // The folders dialog opened from "Add Media Source" lies on top of the
  // editor: Escape closes that first rather than dropping the unsaved choices.
  onEscape(2, () => isShown("albumEditor") && !isShown("foldersDialog"), closeAlbumEditor);
}
