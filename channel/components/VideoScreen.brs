sub init()
    m.player = m.top.findNode("player")
    m.player.ObserveField("state", "onState")
end sub

sub play()
    card = m.top.card
    content = CreateObject("roSGNode", "ContentNode")
    content.url = card.mediaUrl
    content.streamFormat = card.streamFormat
    content.title = card.title
    m.player.content = content
    m.player.control = "play"
    m.player.setFocus(true)
end sub

sub onState()
    state = m.player.state
    if state = "finished" then
        m.top.request = { action: "close" }
    else if state = "error" then
        m.top.request = { action: "close", message: svVideoFailedMessage() }
    end if
end sub

sub onClosed()
    if m.top.closed then m.player.control = "stop"
end sub

sub onTakeFocus()
    m.player.setFocus(true)
end sub
