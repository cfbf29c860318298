' What the channel is told when it starts and while it runs: the address of
' the Solvarine TV server on the computer ("serverUrl"), and optionally one
' item to open at once ("contentId" with "mediaType"). The same keys arrive at
' launch and through input events from the computer.

' The server address in the one form every request is built on: an http or
' https address of a host with an optional port, without a trailing "/".
' Anything else gives the empty text, so a stray or hostile launch argument
' never becomes the target of the channel's requests.
function svCleanServerUrl(raw as dynamic) as string
    if not svIsString(raw) then return ""
    text = raw.Trim()
    ' Launch arguments come decoded; an address still in its percent-encoded
    ' form (http%3A%2F%2F...) is decoded once.
    if LCase(Left(text, 7)) = "http%3a" or LCase(Left(text, 8)) = "https%3a" then
        text = text.DecodeUriComponent()
    end if
    while Right(text, 1) = "/"
        text = Left(text, Len(text) - 1)
    end while
    pattern = CreateObject("roRegex", "^(https?)://([a-z0-9._~-]+|\[[0-9a-f:.]+\])(:[0-9]{1,5})?$", "i")
    parts = pattern.Match(text)
    if parts.Count() = 0 then return ""
    return LCase(parts[1]) + Mid(text, Len(parts[1]) + 1)
end function

' A media id as the server hands them out: 1 to 128 characters of letters,
' digits, ".", "_" and "-", and never "." or "..". Anything else gives the
' empty text, so an id can never reach another path of the server.
function svCleanMediaId(raw as dynamic) as string
    if not svIsString(raw) then return ""
    if raw = "." or raw = ".." then return ""
    pattern = CreateObject("roRegex", "^[A-Za-z0-9._-]{1,128}$", "")
    if not pattern.IsMatch(raw) then return ""
    return raw
end function

' What to do with the arguments of a launch or an input event.
'   serverUrl: the cleaned address given, or the empty text
'   contentId: the media id to open, or the empty text
'   mediaType: as given; photos are sent as "video" too, so the item itself
'              tells what it is
' An item is only opened when both "contentId" and "mediaType" were given.
function svReadStartArgs(args as dynamic) as object
    request = { serverUrl: "", contentId: "", mediaType: "" }
    if not svIsObject(args) then return request
    request.serverUrl = svCleanServerUrl(args.serverUrl)
    mediaType = svText(args, "mediaType").Trim()
    contentId = svCleanMediaId(svText(args, "contentId").Trim())
    if mediaType <> "" and contentId <> "" then
        request.contentId = contentId
        request.mediaType = mediaType
    end if
    return request
end function

' What an input event asks of the running channel, given the server in use:
'   action  "restart" (another server: start over there, then open the item
'           if one was given), "open" (open the item on the same server) or
'           "none"
'   serverUrl, contentId
function svInputAction(request as object, current as string) as object
    server = svChooseServer(request, current)
    action = "none"
    if server <> current then
        action = "restart"
    else if request.contentId <> "" and server <> "" then
        action = "open"
    end if
    return { action: action, serverUrl: server, contentId: request.contentId }
end function

' The server address to use after a launch or input event: the one given,
' else the one in use so far (for an input event) or remembered from the
' last visit (for a launch from the set's home screen).
function svChooseServer(request as object, current as string) as string
    if request.serverUrl <> "" then return request.serverUrl
    return svCleanServerUrl(current)
end function
