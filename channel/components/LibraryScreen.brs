' A screen without a list of its own takes the keys itself.
sub onTakeFocus()
    m.top.setFocus(true)
end sub

' Shows why the screen has nothing to show; OK then loads it again (every
' screen loads when its "start" field is set).
sub showProblem(text as string)
    m.failed = true
    m.status.text = text + Chr(10) + Chr(10) + "Press OK to try again."
    m.status.visible = true
    m.top.setFocus(true)
end sub

function onKeyEvent(key as string, press as boolean) as boolean
    failed = m.failed
    if failed = invalid then failed = false
    if press and key = "OK" and failed then
        m.failed = false
        m.top.start = true
        return true
    end if
    return false
end function
