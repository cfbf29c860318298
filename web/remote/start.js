// Start: the library, the TVs and the years load side by side; then, while
// the computer is still preparing files and the page is on screen, the
// library is reloaded every 15 s (a finished library stays as it is, so the
// scroll position is kept).

const REFRESH_MS = 15000;

document.getElementById("tv-pill").addEventListener("click", tapPill);
document.getElementById("search").addEventListener("input", (event) => searchChanged(event.target.value));
document.querySelector(".tabs").addEventListener("click", (event) => {
  const button = event.target.closest(".tab");
  if (button) setTab(button.dataset.tab);
});
document.getElementById("years").addEventListener("click", (event) => {
  const chip = event.target.closest(".chip");
  if (chip) jumpToYear(chip);
});
document.getElementById("list").addEventListener("click", (event) => {
  if (event.target.closest(".more")) return showMore();
  const row = event.target.closest(".row");
  if (row) playOnTv(row.dataset.id);
});

// Headings scrolled to the top stop below the sticky header.
const header = document.querySelector(".top");
new ResizeObserver(() => {
  document.documentElement.style.setProperty("--header-height", header.offsetHeight + 8 + "px");
}).observe(header);

loadLibrary();
loadTvs();
loadYears();

setInterval(() => {
  if (document.visibilityState === "visible" && stillPreparing) loadLibrary();
}, REFRESH_MS);
