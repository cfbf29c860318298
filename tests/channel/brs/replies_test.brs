' Replies of the real server (captured by replies.test.mjs into svFixtures())
' parsed into the channel's rows, pages and cards, and the hand-made replies
' the server sends only in odd cases.

sub Main()
    f = svFixtures()
    s = f.serverUrl
    checkHomeRows(f, s)
    checkPages(f, s)
    checkYears(f)
    checkOddReplies(s)
    checkBrowsing()
    checkFetchProblems()
    svReport()
end sub

function keysOf(rows as object) as object
    keys = []
    for each row in rows
        keys.Push(row.key)
    end for
    return keys
end function

function kindsOf(cards as object) as object
    kinds = []
    for each card in cards
        kinds.Push(card.kind)
    end for
    return kinds
end function

sub checkHomeRows(f as object, s as string)
    first = svParseRows(ParseJson(f.rowsFirst), s)
    svExpect(first.error, "", "first rows page has no error")
    svExpect(keysOf(first.rows), ["albums", "recent", "March 2024"], "first page rows")
    svExpect(first.rows[0].title, "Your Albums", "albums row title")
    svExpect(first.rows[1].title, "Recently Added", "recent row title")
    svExpect([first.offset, first.nextOffset, first.more, first.fileCount], [0, 1, true, 6], "first page paging")

    album = first.rows[0].cards[0]
    svExpect([album.kind, album.id, album.key, album.title, album.count], ["album", f.albumId, f.albumId, "Trips", 3], "album card")
    svExpect(Left(album.thumb, Len(s + "/thumbnails/")), s + "/thumbnails/", "album card thumbnail is a full address")

    ' Rows that show part of their group end in a tile leading to all of it.
    svExpect(kindsOf(first.rows[1].cards), ["photo", "photo", "more"], "recent row tiles")
    svExpect([first.rows[1].cards[2].key, first.rows[1].cards[2].count, first.rows[1].cards[2].title], ["recent", 6, "See all 6"], "recent row's see-all tile")
    svExpect(kindsOf(first.rows[2].cards), ["photo", "photo", "more"], "month row tiles")
    svExpect(first.rows[2].cards[2].key, "March 2024", "month row's see-all tile opens the month")

    photo = first.rows[2].cards[0]
    svExpect([photo.id, photo.key], [f.ids.beachOne, "March 2024"], "newest photo of the month first")
    svExpect(photo.thumb, s + "/thumbnails/" + f.ids.beachOne, "photo thumbnail")
    svExpect(photo.displayPath, "/display/" + f.ids.beachOne, "photo display path")
    svExpect(svPhotoUrl(s, photo, 1080), s + "/display/" + f.ids.beachOne + "?h=1080", "photo address")
    svExpect(photo.title <> "", true, "photo has a title")

    second = svParseRows(ParseJson(f.rowsSecond), s)
    svExpect(keysOf(second.rows), ["January 2023"], "second page holds the next month only")
    svExpect(kindsOf(second.rows[0].cards), ["video", "photo"], "a whole group has no see-all tile")
    svExpect([second.offset, second.nextOffset, second.more], [1, 2, false], "last rows page")
end sub

sub checkPages(f as object, s as string)
    month = svParsePage(ParseJson(f.monthFirst), s)
    svExpect(kindsOf(month.cards), ["photo", "photo", "video"], "month page cards")
    svExpect([month.count, month.offset, month.nextOffset, month.more], [4, 0, 3, true], "month page paging")
    video = month.cards[2]
    svExpect([video.id, video.mediaUrl, video.streamFormat, video.displayPath], [f.ids.beachWalk, s + "/media/" + f.ids.beachWalk, "mp4", ""], "video card")
    ' For the node test to fetch as the set's player and picture would.
    print "media: " + FormatJson({ video: video.mediaUrl, photo: svPhotoUrl(s, month.cards[0], 720) })
    svExpect(video.state = "ready" or video.state = "preparing" or video.state = "unverified", true, "video state " + video.state)

    rest = svParsePage(ParseJson(f.monthSecond), s)
    svExpect([rest.cards.Count(), rest.cards[0].id, rest.nextOffset, rest.more], [1, f.ids.cat, 4, false], "last month page")

    album = svParsePage(ParseJson(f.albumPage), s)
    svExpect([album.count, kindsOf(album.cards)], [3, ["photo", "photo", "video"]], "album page holds the album's items")

    around = svParsePage(ParseJson(f.itemGroup), s)
    svExpect(svFindCard(around.cards, f.ids.birthday), 0, "a cast video is found in its month")
    svExpect(svFindCard(around.cards, f.ids.snow), 1, "a cast photo is found in its month")
    svExpect(svFindCard(around.cards, f.ids.beachOne), -1, "an item of another month is not")

    found = svParsePage(ParseJson(f.search), s)
    svExpect([found.count, found.cards.Count(), found.more], [3, 3, false], "search for beach")
    none = svParsePage(ParseJson(f.searchNone), s)
    svExpect([none.count, none.cards.Count(), none.more, none.error], [0, 0, false, ""], "search without matches")

    unknown = svParsePage(ParseJson(f.unknownItem), s)
    svExpect(unknown.error, "No section was given.", "the server's own message for an unknown item")
end sub

sub checkYears(f as object)
    years = svParseYears(ParseJson(f.years))
    svExpect(years.fileCount, 6, "year overview count")
    svExpect([years.years[0].title, years.years[0].count, years.years[1].title], ["2024", 4, "2023"], "years newest first")
    svExpect(years.years[1].cards, [{ kind: "month", id: "", key: "January 2023", title: "January 2023", thumb: "", count: 2 }], "months of a year")
end sub

sub checkOddReplies(s as string)
    ' Not JSON at all (ParseJson gives invalid), and an error without text.
    svExpect(svParseRows(invalid, s).error, "Solvarine TV sent a reply this channel doesn't understand.", "a reply that is not JSON")
    svExpect(svParsePage({ status: "error" }, s).error, "Solvarine TV couldn't answer that request.", "an error without a message")

    ' Items the channel cannot show are left out instead of breaking the row.
    items = [
        { type: "video", id: "../etc", title: "bad id" },
        { type: "document", id: "abc", title: "not media" },
        "not an item",
        { type: "photo", id: "ok1", name: "IMG_1.jpg", thumbUrl: "", displayUrl: "" },
        { type: "album", id: "", title: "no id" }
    ]
    cards = svCardsFromItems(items, s)
    svExpect(cards.Count(), 1, "only the sound item is kept")
    svExpect([cards[0].title, cards[0].thumb, cards[0].displayPath], ["IMG_1.jpg", "", "/display/ok1"], "missing title, thumbnail and display path")

    ' Numbers of the wrong kind count as missing; an empty library says so.
    empty = svParseRows({ rows: [], offset: "0", fileCount: 0, more: "yes", totalRows: 0, extraRows: 0 }, s)
    svExpect([empty.rows.Count(), empty.offset, empty.more, empty.fileCount], [0, 0, false, 0], "empty library")
    ' A row without items is not shown.
    svExpect(svParseRows({ rows: [{ key: "May 2020", title: "May 2020", count: 3, items: [] }] }, s).rows.Count(), 0, "a row without items")

    formats = [
        ["video/mp4", ".avi", "mp4"], ["video/quicktime", ".mov", "mp4"], ["video/x-matroska", ".mkv", "mkv"],
        ["video/webm", ".webm", "mkv"], ["video/mp2t", ".ts", "ts"], ["", ".MKV", "mkv"], ["video/x-msvideo", ".avi", "mp4"]
    ]
    for each c in formats
        svExpect(svStreamFormat(c[0], c[1]), c[2], "stream format of " + c[0] + " " + c[1])
    end for
end sub

sub checkBrowsing()
    cards = [{ kind: "video" }, { kind: "photo" }, { kind: "video" }, { kind: "photo" }, { kind: "more" }]
    cases = [[1, 1, 3], [3, 1, -1], [3, -1, 1], [1, -1, -1], [0, 1, 1], [2, -1, 1]]
    for each c in cases
        svExpect(svNeighbourPhoto(cards, c[0], c[1]), c[2], "neighbour of " + c[0].ToStr() + " towards " + c[1].ToStr())
    end for

    svExpect(svWantsNextPage(50, 60, 12, true, false), true, "near the end with more")
    svExpect(svWantsNextPage(40, 60, 12, true, false), false, "far from the end")
    svExpect(svWantsNextPage(59, 60, 12, false, false), false, "no more pages")
    svExpect(svWantsNextPage(59, 60, 12, true, true), false, "already loading")

    preparing = svOpenAction({ kind: "video", state: "preparing", title: "Beach walk" })
    svExpect(preparing, { action: "message", message: Chr(34) + "Beach walk" + Chr(34) + " is still being prepared. Try again in a minute." }, "a video being prepared")
    svExpect(svOpenAction({ kind: "video", state: "unverified", title: "x" }).action, "play", "an unverified video is still tried")
    svExpect(svOpenAction({ kind: "photo", state: "preparing" }).action, "photo", "photos show while being prepared")
    svExpect(svOpenAction({ kind: "more" }).action, "group", "see-all tile")
    svExpect(svOpenAction({ kind: "album" }).action, "album", "album tile")

    svExpect(svCardCaption({ kind: "album", count: 1 }), "1 item", "one item")
    svExpect(svCardCaption({ kind: "month", count: 12 }), "12 items", "many items")
    svExpect(svCardCaption({ kind: "video", state: "preparing" }), "Preparing", "video being prepared")
    svExpect(svCardCaption({ kind: "photo", state: "ready" }), "", "a ready photo")
end sub

sub checkFetchProblems()
    s = "http://10.0.0.2:8080"
    cases = [
        [{ unreachable: true, status: 0, json: invalid }, svUnreachableMessage(s)],
        [invalid, svUnreachableMessage(s)],
        [{ unreachable: false, status: 404, json: invalid }, "Solvarine TV at " + s + " couldn't answer (HTTP 404). Make sure Solvarine TV on your computer is up to date."],
        [{ unreachable: false, status: 200, json: invalid }, "Solvarine TV sent a reply this channel doesn't understand."],
        [{ unreachable: false, status: 200, json: { status: "error", message: "No section was given." } }, "No section was given."],
        [{ unreachable: false, status: 200, json: { rows: [] } }, ""]
    ]
    for each c in cases
        svExpect(svFetchProblem(c[0], s), c[1], "fetch outcome " + FormatJson(c[0]))
    end for
end sub
