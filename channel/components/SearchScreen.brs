sub init()
    m.keyboard = m.top.findNode("keyboard")
    m.grid = m.top.findNode("grid")
    m.status = m.top.findNode("status")
    m.typingPause = m.top.findNode("typingPause")
    m.keyboard.ObserveField("text", "onTyping")
    m.typingPause.ObserveField("fire", "search")
    m.grid.ObserveField("itemSelected", "onSelected")
    m.grid.ObserveField("itemFocused", "onFocused")
    m.cards = []
    m.text = ""
    m.more = false
    m.nextOffset = 0
    m.loading = false
end sub

sub onTakeFocus()
    m.keyboard.setFocus(true)
end sub

sub onTyping()
    m.typingPause.control = "stop"
    m.typingPause.control = "start"
end sub

sub search()
    m.text = m.keyboard.text.Trim()
    m.cards = []
    m.more = false
    m.grid.content = svGridContent([])
    if m.text = "" then
        m.status.text = ""
        return
    end if
    m.status.text = "Searching" + Chr(8230)
    m.status.visible = true
    fetchPage(0)
end sub

sub fetchPage(offset as integer)
    m.loading = true
    m.task = svFetch(svSearchUrl(m.top.serverUrl, m.text, offset, 60), "onPage")
end sub

sub onPage(event as object)
    m.loading = false
    task = event.GetRoSGNode()
    ' A reply to an older search text is of no use any more.
    if task.url.Instr("q=" + svQueryValue(m.text) + "&") < 0 then return
    outcome = event.GetData()
    page = svParsePage(svReplyOf(outcome), m.top.serverUrl)
    problem = svFetchProblem(outcome, m.top.serverUrl)
    if problem <> "" then
        if m.cards.Count() = 0 then m.status.text = problem
        return
    end if
    m.more = page.more
    m.nextOffset = page.nextOffset
    m.cards.Append(page.cards)
    svAppendCards(m.grid.content, page.cards)
    if m.cards.Count() = 0 then
        m.status.text = svNoMatchesMessage(m.text)
    else
        m.status.visible = false
    end if
end sub

sub onFocused()
    if svWantsNextPage(m.grid.itemFocused, m.cards.Count(), 9, m.more, m.loading) then fetchPage(m.nextOffset)
end sub

sub onSelected()
    index = m.grid.itemSelected
    m.top.request = { action: "open", card: m.cards[index], cards: m.cards, index: index }
end sub

' Right from the keyboard goes to the results; left from the results' first
' column comes back (the grid keeps every other left press itself).
function onKeyEvent(key as string, press as boolean) as boolean
    if not press then return false
    if key = "right" and m.keyboard.isInFocusChain() and m.cards.Count() > 0 then
        m.grid.setFocus(true)
        return true
    end if
    if key = "left" and m.grid.hasFocus() then
        m.keyboard.setFocus(true)
        return true
    end if
    return false
end function
