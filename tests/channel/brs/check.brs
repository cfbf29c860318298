' A tiny checking kit for the channel's BrightScript tests: each failed check
' prints one line, and svReport prints the number of failures for the node
' test that runs the file.

sub svExpect(actual as dynamic, expected as dynamic, what as string)
    if m.failures = invalid then m.failures = 0
    if not svSame(actual, expected) then
        m.failures = m.failures + 1
        print "FAIL " + what + ": got " + FormatJson(actual) + ", expected " + FormatJson(expected)
    end if
end sub

' Deep equality; keys of associative arrays compare without regard to case,
' as BrightScript itself looks them up.
function svSame(a as dynamic, b as dynamic) as boolean
    if svIsObject(a) or svIsObject(b) then
        if not (svIsObject(a) and svIsObject(b)) then return false
        ' Keys are counted by hand: a record's own "count" key would stand in
        ' for the Count() method.
        keys = 0
        for each key in a
            if not b.DoesExist(key) then return false
            if not svSame(a[key], b[key]) then return false
            keys = keys + 1
        end for
        for each key in b
            keys = keys - 1
        end for
        return keys = 0
    end if
    if svIsArray(a) or svIsArray(b) then
        if not (svIsArray(a) and svIsArray(b)) then return false
        if a.Count() <> b.Count() then return false
        for i = 0 to a.Count() - 1
            if not svSame(a[i], b[i]) then return false
        end for
        return true
    end if
    if svIsNumber(a) and svIsNumber(b) then return a = b
    if svIsString(a) and svIsString(b) then return a = b
    noA = type(a) = "Invalid" or type(a) = "roInvalid"
    noB = type(b) = "Invalid" or type(b) = "roInvalid"
    if noA or noB then return noA and noB
    return type(a) = type(b) and FormatJson(a) = FormatJson(b)
end function

sub svReport()
    if m.failures = invalid then m.failures = 0
    print "failures: " + m.failures.ToStr()
end sub
