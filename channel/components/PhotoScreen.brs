sub init()
    m.photo = m.top.findNode("photo")
    m.spinner = m.top.findNode("spinner")
    m.problem = m.top.findNode("problem")
    m.caption = m.top.findNode("caption")
    m.captionText = m.top.findNode("captionText")
    m.captionTimer = m.top.findNode("captionTimer")
    m.photo.ObserveField("loadStatus", "onLoadStatus")
    m.captionTimer.ObserveField("fire", "hideCaption")
end sub

sub show()
    cards = m.top.cards
    index = m.top.index
    if index < 0 or index >= cards.Count() then return
    card = cards[index]
    m.problem.text = ""
    m.spinner.visible = true
    m.spinner.control = "start"
    m.photo.uri = svPhotoUrl(m.top.serverUrl, card, m.top.screenHeight)
    m.captionText.text = card.title
    m.caption.visible = true
    m.captionTimer.control = "stop"
    m.captionTimer.control = "start"
end sub

sub onLoadStatus()
    status = m.photo.loadStatus
    if status = "loading" then return
    m.spinner.control = "stop"
    m.spinner.visible = false
    if status = "failed" then m.problem.text = svPhotoFailedMessage()
end sub

sub hideCaption()
    m.caption.visible = false
end sub

function onKeyEvent(key as string, press as boolean) as boolean
    if not press then return false
    direction = 0
    if key = "right" or key = "fastforward" then direction = 1
    if key = "left" or key = "rewind" then direction = -1
    if direction <> 0 then
        nextIndex = svNeighbourPhoto(m.top.cards, m.top.index, direction)
        if nextIndex >= 0 then m.top.index = nextIndex
        return true
    end if
    if key = "OK" or key = "up" or key = "down" then
        m.caption.visible = not m.caption.visible
        return true
    end if
    return false
end function
