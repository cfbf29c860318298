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
  for (const cover of covers.slice(0, covers.length < 2 ? 1 : 4)) {
    holder.append(el("img", { src: withApiBase(String(cover)), alt: "", loading: "lazy" }));
  }
  return holder;
}

function albumCard(album, onOpen) {
  const count = Number(album.count) || 0;
  return el("button", { type: "button", class: "album-card", onclick: onOpen },
    albumCovers(album),
    el("span", { class: "pill count-pill", text: count.toLocaleString() }),
    el("span", { class: "album-name", text: String(album.name || "") }),
    el("span", { class: "muted", text: `${count.toLocaleString()} items` }));
}

function drawAlbumGrid() {
  const grid = document.getElementById("albumGrid");
  if (myAlbums.length === 0) {
    grid.replaceChildren(el("p", { class: "empty" }, "No albums yet.", el("br"),
      "Create one to choose exactly what a TV gets to see."));
    return;
  }
  grid.replaceChildren(...myAlbums.map((album) => albumCard(album, () => openLibraryModal(`album:${album.id}`))));
}

function setUpAlbumsPanel() {
  document.getElementById("viewAllMedia").addEventListener("click", () => openLibraryModal("all"));
  document.getElementById("tileAlbums").addEventListener("click", () => {
    document.getElementById("albumsPanel").scrollIntoView({ behavior: "smooth" });
  });
}
