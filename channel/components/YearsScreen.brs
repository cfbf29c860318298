sub init()
    m.top.ObserveField("start", "load")
    m.yearList = m.top.findNode("years")
    m.status = m.top.findNode("status")
    m.yearList.ObserveField("rowItemSelected", "onSelected")
    m.years = []
    m.failed = false
end sub

sub load()
    m.failed = false
    m.yearList.visible = false
    m.status.text = "Loading" + Chr(8230)
    m.status.visible = true
    m.task = svFetch(svYearsUrl(m.top.serverUrl), "onYears")
end sub

sub onYears(event as object)
    outcome = event.GetData()
    overview = svParseYears(svReplyOf(outcome))
    problem = svFetchProblem(outcome, m.top.serverUrl)
    if problem <> "" then
        showProblem(problem)
        return
    end if
    m.years = overview.years
    if m.years.Count() = 0 then
        m.status.text = svEmptyLibraryMessage()
        return
    end if
    content = CreateObject("roSGNode", "ContentNode")
    for each year in m.years
        row = { title: year.title + "  " + Chr(183) + "  " + svCardCaption({ kind: "month", count: year.count }), cards: year.cards }
        content.appendChild(svRowContent(row))
    end for
    m.yearList.content = content
    m.status.visible = false
    m.yearList.visible = true
    m.yearList.setFocus(true)
end sub

sub onTakeFocus()
    if m.yearList.visible then
        m.yearList.setFocus(true)
    else
        m.top.setFocus(true)
    end if
end sub

sub onSelected()
    selected = m.yearList.rowItemSelected
    cards = m.years[selected[0]].cards
    m.top.request = { action: "open", card: cards[selected[1]], cards: cards, index: selected[1] }
end sub
