' Moving through what is on screen, and the texts the screens show.

' The first row of the home screen: ways into the library besides the rows.
function svBrowseRow() as object
    return {
        key: "browse", title: "Browse", count: 2,
        cards: [
            { kind: "search", id: "", key: "", title: "Search", thumb: "pkg:/images/tile_search.png", count: 0 },
            { kind: "years", id: "", key: "", title: "All years", thumb: "pkg:/images/tile_years.png", count: 0 }
        ]
    }
end function

' The photo to show after pressing left (direction -1) or right (direction 1) on the
' photo at index: the nearest photo that way, skipping videos and albums,
' or -1 at the end of the list.
function svNeighbourPhoto(cards as object, index as integer, direction as integer) as integer
    i = index + direction
    while i >= 0 and i < cards.Count()
        if cards[i].kind = "photo" then return i
        i = i + direction
    end while
    return -1
end function

' Whether the list of a paged screen should ask for its next page: when the
' focus has come within a screenful of the end and the server has more.
function svWantsNextPage(focused as integer, loaded as integer, screenful as integer, more as boolean, loading as boolean) as boolean
    if not more or loading then return false
    return focused >= loaded - screenful
end function

' The line under a tile.
function svCardCaption(card as object) as string
    if card.kind = "album" or card.kind = "month" then
        if card.count = 1 then return "1 item"
        return card.count.ToStr() + " items"
    end if
    if card.kind = "video" and card.state = "preparing" then return "Preparing"
    return ""
end function

' What opening a card means, or the message to show instead.
'   action  "play", "photo", "album", "group", "search", "years", "message"
function svOpenAction(card as object) as object
    if card.kind = "video" then
        if card.state = "preparing" then return { action: "message", message: svPreparingMessage(card.title) }
        return { action: "play", message: "" }
    end if
    if card.kind = "photo" then return { action: "photo", message: "" }
    if card.kind = "album" then return { action: "album", message: "" }
    if card.kind = "more" or card.kind = "month" then return { action: "group", message: "" }
    if card.kind = "search" or card.kind = "years" then return { action: card.kind, message: "" }
    return { action: "message", message: "This tile can't be opened." }
end function

function svNoServerMessage() as string
    return "Open Solvarine TV on your computer and choose this TV to start watching your photos and videos here."
end function

function svUnreachableMessage(serverUrl as string) as string
    return "Can't reach Solvarine TV at " + serverUrl + ". Make sure Solvarine TV is running on your computer and that this TV is on the same network."
end function

function svEmptyLibraryMessage() as string
    return "There's nothing to watch yet. Add a photo or video folder in Solvarine TV on your computer, or check which albums and folders this TV may see."
end function

function svPreparingMessage(title as string) as string
    if title = "" then return "This video is still being prepared. Try again in a minute."
    return Chr(34) + title + Chr(34) + " is still being prepared. Try again in a minute."
end function

function svItemMissingMessage() as string
    return "That photo or video isn't in the library any more, or it isn't shared with this TV."
end function

function svNoMatchesMessage(text as string) as string
    return "Nothing matches " + Chr(34) + text + Chr(34) + "."
end function

function svVideoFailedMessage() as string
    return "This video couldn't be played on this TV."
end function

function svPhotoFailedMessage() as string
    return "This photo couldn't be shown."
end function
