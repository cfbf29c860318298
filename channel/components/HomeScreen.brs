sub init()
    m.top.ObserveField("start", "load")
    m.rowList = m.top.findNode("rows")
    m.status = m.top.findNode("status")
    m.rowList.ObserveField("rowItemSelected", "onSelected")
    m.rowList.ObserveField("rowItemFocused", "onFocused")
    m.rows = []
    m.more = false
    m.nextOffset = 0
    m.loading = false
    m.failed = false
end sub

sub load()
    m.rows = [svBrowseRow()]
    m.more = false
    m.nextOffset = 0
    m.failed = false
    m.rowList.content = invalid
    m.rowList.visible = false
    m.status.text = "Loading your library" + Chr(8230)
    m.status.visible = true
    fetchPage(0)
end sub

sub fetchPage(offset as integer)
    m.loading = true
    m.task = svFetch(svRowsUrl(m.top.serverUrl, offset, 12, 24), "onPage")
end sub

sub onPage(event as object)
    m.loading = false
    outcome = event.GetData()
    page = svParseRows(svReplyOf(outcome), m.top.serverUrl)
    problem = svFetchProblem(outcome, m.top.serverUrl)
    if problem <> "" then
        if m.rows.Count() <= 1 then showLibraryProblem(problem)
        return
    end if
    m.top.reached = true
    if page.offset = 0 and page.fileCount = 0 and page.rows.Count() = 0 then
        showLibraryProblem(svEmptyLibraryMessage())
        return
    end if
    m.more = page.more
    m.nextOffset = page.nextOffset
    if m.rowList.content = invalid then
        content = CreateObject("roSGNode", "ContentNode")
        content.appendChild(svRowContent(m.rows[0]))
        m.rowList.content = content
    end if
    for each row in page.rows
        m.rows.Push(row)
        m.rowList.content.appendChild(svRowContent(row))
    end for
    m.status.visible = false
    m.rowList.visible = true
    if page.offset = 0 then
        ' Start on the first row of the library rather than on Browse.
        if m.rows.Count() > 1 then m.rowList.jumpToRowItem = [1, 0]
        m.rowList.setFocus(true)
    end if
end sub

sub showLibraryProblem(text as string)
    m.rowList.visible = false
    showProblem(text)
end sub

sub onTakeFocus()
    if m.rowList.visible then
        m.rowList.setFocus(true)
    else
        m.top.setFocus(true)
    end if
end sub

sub onFocused()
    focused = m.rowList.rowItemFocused
    if svWantsNextPage(focused[0], m.rows.Count(), 3, m.more, m.loading) then fetchPage(m.nextOffset)
end sub

sub onSelected()
    selected = m.rowList.rowItemSelected
    row = m.rows[selected[0]]
    m.top.request = { action: "open", card: row.cards[selected[1]], cards: row.cards, index: selected[1] }
end sub
