' Launch and input arguments, and the addresses built from them.

sub Main()
    checkServerAddresses()
    checkMediaIds()
    checkStartArgs()
    checkRequestAddresses()
    svReport()
end sub

sub checkServerAddresses()
    cases = [
        ["http://192.168.1.20:8080", "http://192.168.1.20:8080"],
        ["  http://192.168.1.20:8080/ ", "http://192.168.1.20:8080"],
        ["HTTP://Den-PC.local:8080", "http://Den-PC.local:8080"],
        ["https://[fe80::1]:8443//", "https://[fe80::1]:8443"],
        ["http%3A%2F%2F10.0.0.5%3A8080", "http://10.0.0.5:8080"],
        ["http://10.0.0.5", "http://10.0.0.5"],
        ["", ""],
        ["10.0.0.5:8080", ""],
        ["ftp://10.0.0.5", ""],
        ["file:///etc/passwd", ""],
        ["http://10.0.0.5:8080/api/rows?x=1", ""],
        ["http://10.0.0.5:8080/../evil", ""],
        ["http://user@10.0.0.5:8080", ""],
        ["http://10.0.0.5:8080 http://other", ""],
        ["javascript:alert(1)", ""]
    ]
    for each c in cases
        svExpect(svCleanServerUrl(c[0]), c[1], "server address " + FormatJson(c[0]))
    end for
    svExpect(svCleanServerUrl(8080), "", "a number is no server address")
    svExpect(svCleanServerUrl(invalid), "", "a missing server address")
end sub

sub checkMediaIds()
    cases = [
        ["S1dBBRmiH-dMch1L99QLjQ", "S1dBBRmiH-dMch1L99QLjQ"],
        ["a.b_c-d", "a.b_c-d"],
        [".", ""], ["..", ""], ["", ""],
        ["../config.json", ""], ["a/b", ""], ["a%2Fb", ""], ["a b", ""], ["abc?x=1", ""],
        [String(128, "a"), String(128, "a")], [String(129, "a"), ""]
    ]
    for each c in cases
        svExpect(svCleanMediaId(c[0]), c[1], "media id " + FormatJson(c[0]))
    end for
end sub

sub checkStartArgs()
    ' A launch as the program sends it, and as the set's home screen does.
    full = svReadStartArgs({ contentId: "S1dBBRmiH-dMch1L99QLjQ", mediaType: "video", serverUrl: "http://192.168.1.20:8080" })
    svExpect(full, { serverUrl: "http://192.168.1.20:8080", contentId: "S1dBBRmiH-dMch1L99QLjQ", mediaType: "video" }, "launch with an item")
    svExpect(svReadStartArgs({ serverUrl: "http://192.168.1.20:8080" }).contentId, "", "launch without an item")
    svExpect(svReadStartArgs({ source: "homescreen", lastExitOrTerminationReason: "EXIT_USER_NAV" }), { serverUrl: "", contentId: "", mediaType: "" }, "launch from the home screen")
    svExpect(svReadStartArgs(invalid).serverUrl, "", "no arguments at all")

    ' An item needs both keys; a bad id opens nothing.
    svExpect(svReadStartArgs({ contentId: "abc", serverUrl: "http://h:1" }).contentId, "", "contentId without mediaType")
    svExpect(svReadStartArgs({ mediaType: "video", serverUrl: "http://h:1" }).contentId, "", "mediaType without contentId")
    svExpect(svReadStartArgs({ contentId: "../../etc", mediaType: "video" }).contentId, "", "contentId that is a path")
    svExpect(svReadStartArgs({ contentId: 42, mediaType: "video" }).contentId, "", "contentId that is a number")
    ' Photos are cast with mediaType "video" too; any type opens the item.
    svExpect(svReadStartArgs({ contentId: "abc", mediaType: "photo" }).contentId, "abc", "mediaType photo")

    ' Input events keep the server in use unless they name another one.
    svExpect(svChooseServer(svReadStartArgs({ contentId: "abc", mediaType: "video" }), "http://10.0.0.2:8080"), "http://10.0.0.2:8080", "input without serverUrl")
    svExpect(svChooseServer(svReadStartArgs({ serverUrl: "http://10.0.0.9:8080" }), "http://10.0.0.2:8080"), "http://10.0.0.9:8080", "input with a new serverUrl")
    svExpect(svChooseServer(svReadStartArgs({ serverUrl: "gopher://x" }), "http://10.0.0.2:8080"), "http://10.0.0.2:8080", "input with a bad serverUrl")
    svExpect(svChooseServer(svReadStartArgs({}), "not an address"), "", "a remembered address that is no longer valid")

    ' What an input event does to the running channel.
    s = "http://10.0.0.2:8080"
    cases = [
        [{ contentId: "abc", mediaType: "video", serverUrl: s }, s, { action: "open", serverUrl: s, contentId: "abc" }],
        [{ contentId: "abc", mediaType: "video" }, s, { action: "open", serverUrl: s, contentId: "abc" }],
        [{ contentId: "abc", mediaType: "video", serverUrl: "http://10.0.0.9:8080" }, s, { action: "restart", serverUrl: "http://10.0.0.9:8080", contentId: "abc" }],
        [{ serverUrl: "http://10.0.0.9:8080" }, s, { action: "restart", serverUrl: "http://10.0.0.9:8080", contentId: "" }],
        [{ serverUrl: s }, s, { action: "none", serverUrl: s, contentId: "" }],
        [{ contentId: "../x", mediaType: "video" }, s, { action: "none", serverUrl: s, contentId: "" }],
        [{ contentId: "abc", mediaType: "video" }, "", { action: "none", serverUrl: "", contentId: "abc" }],
        [{ contentId: "abc", mediaType: "video", serverUrl: s }, "", { action: "restart", serverUrl: s, contentId: "abc" }]
    ]
    for each c in cases
        svExpect(svInputAction(svReadStartArgs(c[0]), c[1]), c[2], "input " + FormatJson(c[0]) + " while on " + FormatJson(c[1]))
    end for
end sub

sub checkRequestAddresses()
    s = "http://192.168.1.20:8080"
    svExpect(svRowsUrl(s, 0, 12, 24), s + "/api/rows?offset=0&limit=12&perRow=24", "first page of rows")
    svExpect(svRowsUrl(s, 12, 12, 24), s + "/api/rows?offset=12&limit=12&perRow=24", "next page of rows")
    svExpect(svGroupUrl(s, "March 2024", 60, 60), s + "/api/group?key=March%202024&offset=60&limit=60", "month page")
    svExpect(svGroupUrl(s, "recent", 0, 60, "Ab_9-x"), s + "/api/group?key=recent&offset=0&limit=60&album=Ab_9-x", "album page")
    svExpect(svItemGroupUrl(s, "Ab_9-x", 0, 500), s + "/api/group?fileId=Ab_9-x&offset=0&limit=500", "the month of one item")
    svExpect(svSearchUrl(s, "beach & sun/été?", 0, 60), s + "/api/search?q=beach%20%26%20sun%2F%C3%A9t%C3%A9%3F&offset=0&limit=60", "search text is encoded")
    svExpect(svSearchUrl(s, "a=b#c+d", 0, 1), s + "/api/search?q=a%3Db%23c%2Bd&offset=0&limit=1", "search text cannot add query keys")
    svExpect(svYearsUrl(s), s + "/api/index", "year overview")
    svExpect(svServerAddress(s, "/thumbnails/abc"), s + "/thumbnails/abc", "thumbnail")
    svExpect(svServerAddress(s, ""), "", "no thumbnail")
    svExpect(svServerAddress(s, "http://elsewhere/x.jpg"), s + "/http://elsewhere/x.jpg", "a reply never sends the channel to another host")

    photo = { displayPath: "/display/abc" }
    for each c in [[1080, "1080"], [720, "720"], [2160, "2160"], [4320, "2160"], [240, "360"], [0, "1080"]]
        svExpect(svPhotoUrl(s, photo, c[0]), s + "/display/abc?h=" + c[1], "photo at screen height " + c[0].ToStr())
    end for
end sub
