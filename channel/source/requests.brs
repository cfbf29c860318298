' Addresses of the server's routes, built from the server address. Every
' value that goes into a query is percent-encoded.

function svQueryValue(value as dynamic) as string
    if svIsNumber(value) then return Str(value).Trim()
    if not svIsString(value) then return ""
    return value.EncodeUriComponent()
end function

' A path of the server as replies give it ("/thumbnails/..."), made into a
' full address on that server; the empty text stays empty.
function svServerAddress(serverUrl as string, path as dynamic) as string
    if not svIsString(path) or path = "" then return ""
    if Left(path, 1) <> "/" then path = "/" + path
    return serverUrl + path
end function

' The home rows: one page of month rows; the first page also carries the
' "Your Albums", "On This Day" and "Recently Added" rows.
function svRowsUrl(serverUrl as string, offset as integer, limit as integer, perRow as integer) as string
    return serverUrl + "/api/rows?offset=" + svQueryValue(offset) + "&limit=" + svQueryValue(limit) + "&perRow=" + svQueryValue(perRow)
end function

' One page of a month ("key" is its group text, "recent" for everything).
' With an album id the page holds only that album's items.
function svGroupUrl(serverUrl as string, key as string, offset as integer, limit as integer, albumId = "" as string) as string
    url = serverUrl + "/api/group?key=" + svQueryValue(key) + "&offset=" + svQueryValue(offset) + "&limit=" + svQueryValue(limit)
    if albumId <> "" then url = url + "&album=" + svQueryValue(albumId)
    return url
end function

' The page of the month that holds one item, for opening that item with its
' neighbours around it.
function svItemGroupUrl(serverUrl as string, mediaId as string, offset as integer, limit as integer) as string
    return serverUrl + "/api/group?fileId=" + svQueryValue(mediaId) + "&offset=" + svQueryValue(offset) + "&limit=" + svQueryValue(limit)
end function

function svSearchUrl(serverUrl as string, text as string, offset as integer, limit as integer) as string
    return serverUrl + "/api/search?q=" + svQueryValue(text) + "&offset=" + svQueryValue(offset) + "&limit=" + svQueryValue(limit)
end function

function svYearsUrl(serverUrl as string) as string
    return serverUrl + "/api/index"
end function

' A photo scaled by the server to the height of the screen.
function svPhotoUrl(serverUrl as string, card as object, screenHeight as integer) as string
    return svServerAddress(serverUrl, card.displayPath) + "?h=" + svQueryValue(svPhotoHeight(screenHeight))
end function

' The height to ask photos at: the screen's, within what the server renders.
function svPhotoHeight(screenHeight as integer) as integer
    if screenHeight <= 0 then return 1080
    if screenHeight < 360 then return 360
    if screenHeight > 2160 then return 2160
    return screenHeight
end function
