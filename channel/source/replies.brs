' Turning the server's JSON replies into the plain records the screens show.
'
' A card is one tile on screen:
'   kind       "video", "photo", "album", "month", "more", "search", "years"
'   id         media id (video, photo) or album id
'   title      text under the tile
'   thumb      full thumbnail address, or the empty text
'   mediaUrl   full address of the file itself (video)
'   displayPath "/display/..." path of a photo, before its height is added
'   state      "ready", "preparing" or "unverified"
'   streamFormat how the set's player should read the video
'   key        group text (month, more) or album id (album)
'   count      items behind the card (album, month, more)

' The error message of a reply, or the empty text when it is not an error.
function svReplyError(reply as dynamic) as string
    if not svIsObject(reply) then return "Solvarine TV sent a reply this channel doesn't understand."
    if svText(reply, "status") <> "error" then return ""
    message = svText(reply, "message")
    if message = "" then message = "Solvarine TV couldn't answer that request."
    return message
end function

' How the set's video player reads a file, from its MIME type (which is
' "video/mp4" once the server has prepared a copy) and its extension.
function svStreamFormat(mime as string, ext as string) as string
    if mime = "video/mp4" or mime = "video/quicktime" then return "mp4"
    if mime = "video/x-matroska" or mime = "video/webm" then return "mkv"
    if mime = "video/mp2t" then return "ts"
    formats = { ".mp4": "mp4", ".m4v": "mp4", ".mov": "mp4", ".mkv": "mkv", ".webm": "mkv", ".ts": "ts" }
    if formats.DoesExist(LCase(ext)) then return formats[LCase(ext)]
    return "mp4"
end function

' The card of one item of a reply (a media item or an album card), or
' invalid for anything the channel cannot show.
function svCardFromItem(item as dynamic, serverUrl as string) as dynamic
    if not svIsObject(item) then return invalid
    kind = svText(item, "type")
    if kind = "album" then
        albumId = svCleanMediaId(svText(item, "id"))
        if albumId = "" then return invalid
        return {
            kind: "album", id: albumId, key: albumId,
            title: svText(item, "title"),
            thumb: svServerAddress(serverUrl, svText(item, "thumbUrl")),
            count: svCount(item, "count")
        }
    end if
    if kind <> "video" and kind <> "photo" then return invalid
    mediaId = svCleanMediaId(svText(item, "id"))
    if mediaId = "" then return invalid
    title = svText(item, "title")
    if title = "" then title = svText(item, "name")
    card = {
        kind: kind, id: mediaId, title: title,
        key: svText(item, "group"),
        thumb: svServerAddress(serverUrl, svText(item, "thumbUrl")),
        state: svText(item, "state", "ready"),
        mediaUrl: serverUrl + "/media/" + mediaId,
        displayPath: "",
        streamFormat: "",
        count: 1
    }
    if kind = "video" then
        card.streamFormat = svStreamFormat(svText(item, "mime"), svText(item, "ext"))
    else
        card.displayPath = svText(item, "displayUrl")
        if card.displayPath = "" then card.displayPath = "/display/" + mediaId
    end if
    return card
end function

function svCardsFromItems(items as dynamic, serverUrl as string) as object
    cards = []
    if not svIsArray(items) then return cards
    for each item in items
        card = svCardFromItem(item, serverUrl)
        if card <> invalid then cards.Push(card)
    end for
    return cards
end function

' The tile at the end of a row that shows only part of its group.
function svMoreCard(key as string, title as string, count as integer) as object
    return { kind: "more", id: "", key: key, title: "See all " + count.ToStr(), thumb: "", count: count, groupTitle: title }
end function

' The reply of "/api/rows" as
'   rows       [{ key, title, count, cards }] in the order given; a row that
'              shows only part of its group (or of the library, for
'              "Recently Added") ends with a "more" card
'   offset     the offset asked for
'   nextOffset offset of the next page of month rows
'   more       whether there is a next page
'   fileCount  items this TV may see
'   error      the empty text, or a message for the screen
function svParseRows(reply as dynamic, serverUrl as string) as object
    page = { rows: [], offset: 0, nextOffset: 0, more: false, fileCount: 0, error: svReplyError(reply) }
    if page.error <> "" then return page
    page.offset = svCount(reply, "offset")
    page.fileCount = svCount(reply, "fileCount")
    ' The page's month rows follow the rows that only the first page has
    ' ("extraRows" of them); the next page starts after those months.
    replyRows = svList(reply, "rows")
    monthRows = replyRows.Count() - svCount(reply, "extraRows")
    if monthRows < 0 then monthRows = 0
    for each row in replyRows
        key = svText(row, "key")
        cards = svCardsFromItems(svList(row, "items"), serverUrl)
        count = svCount(row, "count", cards.Count())
        ' "Recently Added" counts only what it shows; all of it is the library.
        if key = "recent" then count = page.fileCount
        title = svText(row, "title", key)
        if cards.Count() > 0 then
            if count > cards.Count() and key <> "albums" and key <> "onthisday" then
                cards.Push(svMoreCard(key, title, count))
            end if
            page.rows.Push({ key: key, title: title, count: count, cards: cards })
        end if
    end for
    page.nextOffset = page.offset + monthRows
    page.more = svFlag(reply, "more") and monthRows > 0
    return page
end function

' The reply of "/api/group" or "/api/search" as
'   cards, count, offset, nextOffset, more, error
function svParsePage(reply as dynamic, serverUrl as string) as object
    page = { cards: [], count: 0, offset: 0, nextOffset: 0, more: false, error: svReplyError(reply) }
    if page.error <> "" then return page
    items = svList(reply, "items")
    page.cards = svCardsFromItems(items, serverUrl)
    page.count = svCount(reply, "count", items.Count())
    page.offset = svCount(reply, "offset")
    page.nextOffset = page.offset + items.Count()
    page.more = svFlag(reply, "more") and items.Count() > 0
    return page
end function

' The reply of "/api/index" as
'   years  [{ title, count, cards }] where each card is a month to open
'   fileCount, error
function svParseYears(reply as dynamic) as object
    overview = { years: [], fileCount: 0, error: svReplyError(reply) }
    if overview.error <> "" then return overview
    overview.fileCount = svCount(reply, "fileCount")
    for each year in svList(reply, "years")
        months = []
        for each month in svList(year, "months")
            key = svText(month, "key")
            if key <> "" then
                count = svCount(month, "count")
                months.Push({ kind: "month", id: "", key: key, title: key, thumb: "", count: count })
            end if
        end for
        if months.Count() > 0 then
            overview.years.Push({ title: svText(year, "year"), count: svCount(year, "count"), cards: months })
        end if
    end for
    return overview
end function

' Where an item sits in a list of cards, or -1.
function svFindCard(cards as object, mediaId as string) as integer
    for i = 0 to cards.Count() - 1
        if cards[i].id = mediaId and (cards[i].kind = "video" or cards[i].kind = "photo") then return i
    end for
    return -1
end function

' The parsed JSON of a fetch, or invalid when there was none.
function svReplyOf(outcome as dynamic) as dynamic
    if svIsObject(outcome) then return outcome.json
    return invalid
end function

' The message for a request that failed, or the empty text when its reply can
' be used. outcome is what the fetching task hands back:
'   unreachable  no answer from the server at all
'   status       the HTTP status code
'   json         the parsed reply (invalid when it was not JSON)
function svFetchProblem(outcome as dynamic, serverUrl as string) as string
    if not svIsObject(outcome) or svFlag(outcome, "unreachable") then return svUnreachableMessage(serverUrl)
    status = svCount(outcome, "status")
    if status <> 200 then return "Solvarine TV at " + serverUrl + " couldn't answer (HTTP " + status.ToStr() + "). Make sure Solvarine TV on your computer is up to date."
    return svReplyError(outcome.json)
end function
