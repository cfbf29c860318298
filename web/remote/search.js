// Searching on the server: the query goes out 220 ms after the last change
// of the field, and only the newest search's answer is used.

const SEARCH_PAUSE_MS = 220;
let searchTimer = null;
let searchToken = 0;

function searchChanged(text) {
  const query = text.trim();
  shown = PAGE;
  clearTimeout(searchTimer);
  // A search already on its way is outdated too: its answer is dropped.
  searchToken++;
  if (!query) {
    searchResults = null;
    draw();
    return;
  }
  searchTimer = setTimeout(() => runSearch(query), SEARCH_PAUSE_MS);
}

async function runSearch(query) {
  const token = ++searchToken;
  try {
    const reply = await getJson("/api/search?limit=300&q=" + encodeURIComponent(query));
    if (token !== searchToken) return;
    searchResults = Array.isArray(reply.items) ? reply.items : [];
  } catch (error) {
    if (token !== searchToken) return;
    searchResults = null;
  }
  shown = PAGE;
  draw();
}
