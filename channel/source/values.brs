' Reading values out of parsed JSON, which the server and the set's own
' parser may hand over as any of BrightScript's number and string types.

function svIsString(value as dynamic) as boolean
    return GetInterface(value, "ifString") <> invalid
end function

function svIsNumber(value as dynamic) as boolean
    kind = type(value)
    return kind = "Integer" or kind = "roInt" or kind = "roInteger" or kind = "LongInteger" or kind = "roLongInteger" or kind = "Float" or kind = "roFloat" or kind = "Double" or kind = "roDouble"
end function

function svIsArray(value as dynamic) as boolean
    return GetInterface(value, "ifArray") <> invalid
end function

function svIsObject(value as dynamic) as boolean
    return GetInterface(value, "ifAssociativeArray") <> invalid
end function

' The text under key, or fallback when it is missing or not text.
function svText(record as dynamic, key as string, fallback = "" as string) as string
    if not svIsObject(record) then return fallback
    value = record[key]
    if svIsString(value) then return value
    return fallback
end function

' The whole number under key, or fallback when it is missing, negative or
' not a number. Counts and offsets are never negative.
function svCount(record as dynamic, key as string, fallback = 0 as integer) as integer
    if not svIsObject(record) then return fallback
    value = record[key]
    if not svIsNumber(value) then return fallback
    if value < 0 then return fallback
    return Int(value)
end function

function svFlag(record as dynamic, key as string) as boolean
    if not svIsObject(record) then return false
    value = record[key]
    kind = type(value)
    if kind <> "Boolean" and kind <> "roBoolean" then return false
    return value
end function

function svList(record as dynamic, key as string) as object
    if svIsObject(record) and svIsArray(record[key]) then return record[key]
    return []
end function
