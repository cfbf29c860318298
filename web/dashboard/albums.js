"use strict";
// Albums as the dashboard shows them: the list from the server, the "My
// Albums" panel and the album counts.

async function loadAlbums() {
  try {
    const reply = await apiGet("/api/albums");
    myAlbums = Array.isArray(reply.albums) ? reply.albums : [];
  } catch (failure) {
    console.error("Couldn't load the albums:", failure);
    myAlbums = [];
  }
  drawAlbumGrid();
  document.getElementById("albumCount").textContent = myAlbums.length.toLocaleString();
  document.getElementById("tabAlbums").textContent = `Albums ( ${myAlbums.length.toLocaleString()} )`;
}

// Up to four covers; a single large picture when there are fewer than two.
function albumCovers(album) {
  const covers = (Array.isArray(album.covers) ? album.covers : []).slice(0, 4);
  const holder = el("div", { class: covers.length < 2 ? "covers single" : "covers" });
  if (covers.length === 0) holder.append(el("span", { class: "no-cover", "aria-hidden": "true" }));
  // Each cover is a box of its own that stays plain until its item's picture
  // is made (an album's newest video may still be being prepared).
  for (const cover of covers.slice(0, covers.length < 2 ? 1 : 4)) {
    const item = itemOfThumbnail(cover);
    const box = el("span", { class: "cover", "data-thumb-url": String(cover) });
    if (item) placeThumbnail(box, item, String(cover));
    else box.dataset.waitingThumb = thumbnailId(cover);
    holder.append(box);
  }
  return holder;
}

// A card opens its album; on the panel a "⋮" button beside it opens the
// album menu.
function albumCard(album, onOpen, withMenu) {
  const count = Number(album.count) || 0;
  const open = el("button", { type: "button", class: "album-open", onclick: onOpen },
    albumCovers(album),
    el("span", { class: "pill count-pill", text: count.toLocaleString() }),
    el("span", { class: "album-name", text: String(album.name || "") }),
    el("span", { class: "muted", text: `${count.toLocaleString()} items` }));
  const card = el("div", { class: "album-card" }, open);
  if (withMenu) {
    card.append(el("button", { type: "button", class: "album-options", title: "Album options", "aria-label": "Album options",
      "aria-haspopup": "menu", text: "\u22ee", onclick: (event) => openAlbumMenu(album.id, event.currentTarget) }));
  }
  return card;
}

function drawAlbumGrid() {
  const grid = document.getElementById("albumGrid");
  if (myAlbums.length === 0) {
    grid.replaceChildren(el("p", { class: "empty" }, "No albums yet.", el("br"),
      "Create one to choose exactly what a TV gets to see."));
    return;
  }
  grid.replaceChildren(...myAlbums.map((album) => albumCard(album, () => openAlbumEditor(album.id), true)));
}

async function loadAccess() {
  try {
    const reply = await apiGet("/api/access");
    accessMap = reply.access && typeof reply.access === "object" ? reply.access : {};
  } catch (failure) {
    accessMap = {};
  }
}

// ---- Album menu -----------------------------------------------------------

const MENU_WIDTH_ROOM = 212;
const MENU_HEIGHT_ROOM = 190;

function albumMenu() {
  return document.getElementById("albumMenu");
}

function closeAlbumMenu() {
  albumMenu().hidden = true;
}

function openAlbumMenu(albumId, button) {
  const menu = albumMenu();
  const box = button.getBoundingClientRect();
  menu.style.left = `${Math.min(box.left, window.innerWidth - MENU_WIDTH_ROOM)}px`;
  menu.style.top = `${Math.min(box.bottom + 6, window.innerHeight - MENU_HEIGHT_ROOM)}px`;
  menu.dataset.album = albumId;
  menu.hidden = false;
  menu.querySelector("button").focus();
}

const albumMenuActions = {
  edit: (album) => openAlbumEditor(album.id),
  rename: renameAlbum,
  tvs: openTvChooserForAlbum,
  delete: deleteAlbum,
};

async function renameAlbum(album) {
  const answer = await askText("Rename album", album.name);
  if (answer === undefined) return;
  const name = answer.trim();
  if (!name) {
    showToast("A name can't be empty", true);
    return;
  }
  try {
    await apiPost("/api/albums/save", { id: album.id, name });
  } catch (failure) {
    console.error("Couldn't rename the album:", failure);
  }
  await Promise.all([loadAlbums(), loadActivity()]);
}

async function deleteAlbum(album) {
  const body = [
    el("p", {}, "Delete ", el("strong", { text: String(album.name || "") }), "?"),
    el("p", { class: "muted", text: "Your files are not touched — only the album." }),
  ];
  if (!(await askDanger("Delete album", body, "Delete"))) return;
  try {
    await apiPost("/api/albums/delete", { id: album.id });
  } catch (failure) {
    console.error("Couldn't delete the album:", failure);
  }
  await Promise.all([loadAlbums(), loadAccess(), loadActivity()]);
  showToast("Album deleted");
}

// Which TVs show this album: only TVs limited to chosen albums can be changed
// here; a TV that sees everything already shows it.
async function openTvChooserForAlbum(album) {
  if (knownRokus.length === 0) {
    showToast("No TVs found yet — search first", true);
    return;
  }
  const items = knownRokus.map((tv) => {
    const record = accessMap[tv.ip];
    const custom = record && record.mode === "custom";
    return custom
      ? { value: tv.ip, label: String(tv.name || tv.ip), checked: (record.albums || []).includes(album.id) }
      : { value: tv.ip, label: String(tv.name || tv.ip), checked: true, disabled: true, note: "sees everything" };
  });
  const chosen = await askChecks(`Show "${album.name}" on\u2026`, items);
  if (chosen === undefined) return;
  for (const tv of knownRokus) {
    const record = accessMap[tv.ip];
    if (!record || record.mode !== "custom") continue;
    const listed = (record.albums || []).includes(album.id);
    const ticked = chosen.includes(tv.ip);
    if (listed === ticked) continue;
    const albums = ticked ? [...(record.albums || []), album.id] : (record.albums || []).filter((id) => id !== album.id);
    try {
      await apiPost("/api/access/set", { ip: tv.ip, mode: "custom", albums, folders: record.folders || [] });
    } catch (failure) {
      console.error("Couldn't change what a TV shows:", failure);
    }
  }
  await Promise.all([loadAccess(), loadActivity()]);
  showToast("Sharing updated");
}

function setUpAlbumMenu() {
  const menu = albumMenu();
  menu.addEventListener("click", async (event) => {
    const item = event.target.closest("button[data-action]");
    if (!item) return;
    event.stopPropagation();
    closeAlbumMenu();
    const album = myAlbums.find((a) => a.id === menu.dataset.album);
    if (!album) return;
    try {
      await albumMenuActions[item.dataset.action](album);
    } catch (failure) {
      showToast(failureText(failure), true);
    }
  });
  document.addEventListener("click", (event) => {
    if (!menu.hidden && !menu.contains(event.target) && !event.target.closest(".album-options")) closeAlbumMenu();
  });
}

function setUpAlbumsPanel() {
  setUpAlbumMenu();
  document.getElementById("viewAllMedia").addEventListener("click", () => openLibraryModal("all"));
  document.getElementById("tileAlbums").addEventListener("click", () => {
    document.getElementById("albumsPanel").scrollIntoView({ behavior: "smooth" });
  });
}
