' Prints the addresses the channel builds for the requests that
' replies.test.mjs sends to the real server, so that the server is asked
' exactly what the channel would ask.

sub Main()
    f = svTestLibrary()
    s = f.serverUrl
    plan = {
        rowsFirst: svRowsUrl(s, 0, 1, 2),
        rowsSecond: svRowsUrl(s, 1, 1, 2),
        monthFirst: svGroupUrl(s, "March 2024", 0, 3),
        monthSecond: svGroupUrl(s, "March 2024", 3, 3),
        albumPage: svGroupUrl(s, "recent", 0, 60, f.albumId),
        itemGroup: svItemGroupUrl(s, f.ids.birthday, 0, 500),
        search: svSearchUrl(s, " Beach ", 0, 60),
        searchNone: svSearchUrl(s, "zebra & co", 0, 60),
        unknownItem: svItemGroupUrl(s, "NoSuchItem", 0, 500),
        years: svYearsUrl(s)
    }
    print "plan: " + FormatJson(plan)
    svReport()
end sub
