sub init()
    m.screens = m.top.findNode("screens")
    m.message = m.top.findNode("message")
    m.messageText = m.top.findNode("messageText")
    m.messageHint = m.top.findNode("messageHint")
    m.stack = []
    m.server = ""
    m.messageSticky = false
    m.screenHeight = CreateObject("roDeviceInfo").GetDisplaySize().h
    m.top.backgroundColor = "0x0E0B1FFF"
    m.top.backgroundUri = ""
end sub

sub onLaunchRequest()
    request = m.top.launchRequest
    startWith(svChooseServer(request, m.top.savedServerUrl), request.contentId)
end sub

' Sent by the computer while the channel runs: a new server starts over,
' an item opens at once in front of whatever is on screen.
sub onInputRequest()
    decision = svInputAction(m.top.inputRequest, m.server)
    if decision.action = "restart" then
        startWith(decision.serverUrl, decision.contentId)
    else if decision.action = "open" then
        openItem(decision.contentId)
    end if
end sub

sub startWith(server as string, contentId as string)
    m.server = server
    while m.stack.Count() > 0
        popScreen()
    end while
    if server = "" then
        showMessage(svNoServerMessage(), true)
        return
    end if
    hideMessage()
    home = CreateObject("roSGNode", "HomeScreen")
    home.ObserveField("reached", "onReached")
    pushScreen(home)
    home.serverUrl = server
    home.start = true
    if contentId <> "" then openItem(contentId)
end sub

sub onReached()
    m.top.reachedServer = m.server
end sub

' Opening one item by its id: the page of its month holds it with its
' neighbours, so left and right work for a cast photo too.
sub openItem(mediaId as string)
    m.wantedItem = mediaId
    m.itemTask = svFetch(svItemGroupUrl(m.server, mediaId, 0, 500), "onItemPage")
end sub

sub onItemPage(event as object)
    ' Only the reply for the item asked for last counts.
    if not event.GetRoSGNode().isSameNode(m.itemTask) then return
    outcome = event.GetData()
    problem = svFetchProblem(outcome, m.server)
    if problem <> "" then
        ' The server answers an unknown item with its own error text.
        if svIsObject(outcome) and not svFlag(outcome, "unreachable") and outcome.status = 200 then problem = svItemMissingMessage()
        showMessage(problem, false)
        return
    end if
    page = svParsePage(svReplyOf(outcome), m.server)
    index = svFindCard(page.cards, m.wantedItem)
    if index < 0 then
        if page.more then
            m.itemTask = svFetch(svItemGroupUrl(m.server, m.wantedItem, page.nextOffset, 500), "onItemPage")
        else
            showMessage(svItemMissingMessage(), false)
        end if
        return
    end if
    closeViewers()
    hideMessage()
    openCard(page.cards[index], page.cards, index)
end sub

sub openCard(card as object, cards as object, index as integer)
    opening = svOpenAction(card)
    if opening.action = "message" then
        showMessage(opening.message, false)
    else if opening.action = "play" then
        screen = CreateObject("roSGNode", "VideoScreen")
        pushScreen(screen)
        screen.card = card
    else if opening.action = "photo" then
        screen = CreateObject("roSGNode", "PhotoScreen")
        screen.serverUrl = m.server
        screen.screenHeight = m.screenHeight
        screen.cards = cards
        pushScreen(screen)
        screen.index = index
    else if opening.action = "album" or opening.action = "group" then
        screen = CreateObject("roSGNode", "GridScreen")
        screen.serverUrl = m.server
        screen.key = card.key
        screen.title = card.title
        if opening.action = "album" then
            screen.key = "recent"
            screen.albumId = card.id
        else if card.kind = "more" then
            screen.title = card.groupTitle
        end if
        pushScreen(screen)
        screen.start = true
    else if opening.action = "search" then
        screen = CreateObject("roSGNode", "SearchScreen")
        screen.serverUrl = m.server
        pushScreen(screen)
    else if opening.action = "years" then
        screen = CreateObject("roSGNode", "YearsScreen")
        screen.serverUrl = m.server
        pushScreen(screen)
        screen.start = true
    end if
end sub

sub onScreenRequest(event as object)
    request = event.GetData()
    if request.action = "close" then
        if m.stack.Count() > 0 and m.stack.Peek().isSameNode(event.GetRoSGNode()) then popScreen()
        if request.message <> invalid then showMessage(request.message, false)
        return
    end if
    openCard(request.card, request.cards, request.index)
end sub

sub pushScreen(screen as object)
    if m.stack.Count() > 0 then m.stack.Peek().visible = false
    screen.ObserveField("request", "onScreenRequest")
    m.screens.appendChild(screen)
    m.stack.Push(screen)
    screen.takeFocus = true
end sub

sub popScreen()
    screen = m.stack.Pop()
    if screen = invalid then return
    if screen.hasField("closed") then screen.closed = true
    screen.UnobserveField("request")
    m.screens.removeChild(screen)
    if m.stack.Count() > 0 then
        top = m.stack.Peek()
        top.visible = true
        if not m.message.visible then top.takeFocus = true
    end if
end sub

' A photo or video on screen gives way to the item the computer sends.
sub closeViewers()
    while m.stack.Count() > 1
        kind = m.stack.Peek().subtype()
        if kind <> "PhotoScreen" and kind <> "VideoScreen" then exit while
        popScreen()
    end while
end sub

' A sticky message stands alone (there is nothing behind it to go back to);
' any other one closes with OK or Back.
sub showMessage(text as string, sticky as boolean)
    m.messageSticky = sticky
    m.messageText.text = text
    if sticky then
        m.messageHint.text = "Press Back to leave."
    else
        m.messageHint.text = "Press OK to go on."
    end if
    m.message.visible = true
    m.message.setFocus(true)
end sub

sub hideMessage()
    m.message.visible = false
    m.messageSticky = false
    if m.stack.Count() > 0 then m.stack.Peek().takeFocus = true
end sub

function onKeyEvent(key as string, press as boolean) as boolean
    if not press then return false
    if m.message.visible and not m.messageSticky and (key = "OK" or key = "back") then
        hideMessage()
        return true
    end if
    if key = "back" and m.stack.Count() > 1 and not m.message.visible then
        popScreen()
        return true
    end if
    return false
end function
