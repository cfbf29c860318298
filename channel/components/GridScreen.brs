sub init()
    m.top.ObserveField("start", "load")
    m.grid = m.top.findNode("grid")
    m.status = m.top.findNode("status")
    m.countLabel = m.top.findNode("countLabel")
    m.grid.ObserveField("itemSelected", "onSelected")
    m.grid.ObserveField("itemFocused", "onFocused")
    m.cards = []
    m.more = false
    m.nextOffset = 0
    m.loading = false
    m.failed = false
end sub

sub onTitle()
    m.top.findNode("heading").text = m.top.title
end sub

sub load()
    m.cards = []
    m.failed = false
    m.grid.content = svGridContent([])
    m.status.text = "Loading" + Chr(8230)
    m.status.visible = true
    fetchPage(0)
end sub

sub fetchPage(offset as integer)
    m.loading = true
    m.task = svFetch(svGroupUrl(m.top.serverUrl, m.top.key, offset, 60, m.top.albumId), "onPage")
end sub

sub onPage(event as object)
    m.loading = false
    outcome = event.GetData()
    page = svParsePage(svReplyOf(outcome), m.top.serverUrl)
    problem = svFetchProblem(outcome, m.top.serverUrl)
    if problem <> "" then
        if m.cards.Count() = 0 then showProblem(problem)
        return
    end if
    m.countLabel.text = svCardCaption({ kind: "month", count: page.count })
    m.more = page.more
    m.nextOffset = page.nextOffset
    first = m.cards.Count() = 0
    m.cards.Append(page.cards)
    svAppendCards(m.grid.content, page.cards)
    if m.cards.Count() = 0 then
        m.status.text = "Nothing to show here yet."
        return
    end if
    m.status.visible = false
    if first then m.grid.setFocus(true)
end sub

sub onTakeFocus()
    if m.cards.Count() > 0 then
        m.grid.setFocus(true)
    else
        m.top.setFocus(true)
    end if
end sub

sub onFocused()
    if svWantsNextPage(m.grid.itemFocused, m.cards.Count(), 12, m.more, m.loading) then fetchPage(m.nextOffset)
end sub

sub onSelected()
    index = m.grid.itemSelected
    m.top.request = { action: "open", card: m.cards[index], cards: m.cards, index: index }
end sub
