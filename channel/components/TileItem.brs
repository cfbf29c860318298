sub init()
    m.ring = m.top.findNode("ring")
    m.back = m.top.findNode("back")
    m.art = m.top.findNode("art")
    m.bigText = m.top.findNode("bigText")
    m.playBadge = m.top.findNode("playBadge")
    m.titleLabel = m.top.findNode("titleLabel")
    m.captionLabel = m.top.findNode("captionLabel")
end sub

' The picture takes the top of the tile at 16:9, the two text lines the rest.
sub layout()
    w = m.top.width
    if w <= 0 then return
    artHeight = Int(w * 9 / 16)
    ' The focus ring shows as a border around the picture.
    m.ring.width = w + 12
    m.ring.height = artHeight + 12
    m.ring.translation = [-6, -6]
    m.back.width = w
    m.back.height = artHeight
    m.art.width = w
    m.art.height = artHeight
    ' Thumbnails are decoded at tile size, which keeps the set's picture
    ' memory free for long rows.
    m.art.loadWidth = w
    m.art.loadHeight = artHeight
    m.bigText.width = w - 40
    m.bigText.height = artHeight
    m.bigText.translation = [20, 0]
    m.playBadge.translation = [16, artHeight - 80]
    m.titleLabel.width = w
    m.titleLabel.translation = [0, artHeight + 10]
    m.captionLabel.width = w
    m.captionLabel.translation = [0, artHeight + 44]
end sub

' Tiles without a picture of their own show one drawn for their kind; months
' and see-all tiles show their text in large letters instead.
sub showContent()
    content = m.top.itemContent
    if content = invalid then return
    kind = content.kind
    placeholders = { photo: "pkg:/images/tile_photo.png", video: "pkg:/images/tile_video.png", album: "pkg:/images/tile_album.png" }
    fallback = ""
    if placeholders.DoesExist(kind) then fallback = placeholders[kind]
    m.art.loadingBitmapUri = fallback
    m.art.failedBitmapUri = fallback
    uri = content.HDPosterUrl
    if uri = "" then uri = fallback
    m.art.uri = uri
    m.art.visible = uri <> ""
    bigTitle = (kind = "month" or kind = "more")
    m.bigText.text = ""
    if bigTitle then m.bigText.text = content.title
    m.titleLabel.text = content.title
    if bigTitle then m.titleLabel.text = ""
    m.captionLabel.text = content.shortDescriptionLine1
    m.playBadge.visible = (kind = "video")
end sub

' The ring follows the list's focus as it glides from tile to tile, and
' disappears while the list itself does not have the focus.
sub showFocus()
    if m.top.rowListHasFocus or m.top.gridHasFocus then
        m.ring.opacity = m.top.focusPercent
    else
        m.ring.opacity = 0
    end if
end sub
