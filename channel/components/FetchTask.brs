sub init()
    m.top.functionName = "fetch"
end sub

' Hands back { unreachable, status, json }: unreachable when the server did
' not answer within the time limit, json invalid when the body was not JSON.
sub fetch()
    outcome = { unreachable: true, status: 0, json: invalid }
    port = CreateObject("roMessagePort")
    transfer = CreateObject("roUrlTransfer")
    transfer.SetMessagePort(port)
    transfer.SetUrl(m.top.url)
    transfer.AddHeader("Accept", "application/json")
    transfer.EnableEncodings(true)
    if transfer.AsyncGetToString() then
        msg = Wait(m.top.timeoutMs, port)
        if type(msg) = "roUrlEvent" then
            code = msg.GetResponseCode()
            if code > 0 then
                outcome.unreachable = false
                outcome.status = code
                if code = 200 then outcome.json = ParseJson(msg.GetString())
            end if
        else
            transfer.AsyncCancel()
        end if
    end if
    m.top.reply = outcome
end sub
