' The tile component shows each kind of card: its picture or the one drawn
' for its kind, its title, its caption and the play mark of videos.

sub Main()
    browse = svBrowseRow().cards
    cases = [
        [{ kind: "video", title: "Beach walk", thumb: "", state: "preparing", count: 1 }, ["pkg:/images/tile_video.png", "", "Beach walk", "Preparing", true]],
        [{ kind: "photo", title: "Snow", thumb: "http://h:1/thumbnails/x", state: "ready", count: 1 }, ["http://h:1/thumbnails/x", "", "Snow", "", false]],
        [{ kind: "album", title: "Trips", thumb: "", count: 3 }, ["pkg:/images/tile_album.png", "", "Trips", "3 items", false]],
        [{ kind: "month", title: "March 2024", thumb: "", count: 4 }, ["", "March 2024", "", "4 items", false]],
        [svMoreCard("recent", "Recently Added", 6), ["", "See all 6", "", "", false]],
        [browse[0], ["pkg:/images/tile_search.png", "", "Search", "", false]]
    ]
    for each c in cases
        tile = CreateObject("roSGNode", "TileItem")
        tile.width = 402
        tile.height = 300
        tile.itemContent = svCardContent(c[0])
        art = tile.findNode("art")
        shown = [art.uri, tile.findNode("bigText").text, tile.findNode("titleLabel").text, tile.findNode("captionLabel").text, tile.findNode("playBadge").visible]
        svExpect(shown, c[1], c[0].kind + " tile")
        svExpect(art.visible, art.uri <> "", c[0].kind + " tile shows a picture only when it has one")
    end for
    svReport()
end sub
