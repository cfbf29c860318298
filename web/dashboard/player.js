"use strict";
// The player: one item over everything, a picture for photos and a video
// with controls for the rest.

function playMedia(item) {
  const player = document.getElementById("player");
  const stage = document.getElementById("playerStage");
  document.getElementById("playerTitle").textContent = String(item.title || item.name || "");
  document.getElementById("playerMeta").textContent = `${formatSize(item.size)} \u2022 ${describeFile(item)}`;
  const address = API_BASE + (item.url ? String(item.url) : `/media/${item.id}`);
  let media;
  if (isPhoto(item)) {
    media = el("img", { src: address, alt: String(item.title || item.name || "") });
  } else {
    media = el("video", { src: address, controls: true, autoplay: true, preload: "metadata", playsinline: true });
  }
  stage.replaceChildren(media);
  showLayer(player);
  document.getElementById("playerClose").focus();
}

function closePlayer() {
  const stage = document.getElementById("playerStage");
  const video = stage.querySelector("video");
  if (video) {
    video.pause();
    video.removeAttribute("src");
    video.load();
  }
  stage.replaceChildren();
  hideLayer(document.getElementById("player"));
}

function setUpPlayer() {
  document.getElementById("playerClose").addEventListener("click", closePlayer);
  onEscape(1, () => isShown("player"), closePlayer);
}
