' The channel's entry point: shows the scene, hands it the launch arguments,
' and passes on the arguments that the computer sends while the channel runs
' (an input event that opens one photo or video).

sub Main(args as dynamic)
    screen = CreateObject("roSGScreen")
    port = CreateObject("roMessagePort")
    screen.SetMessagePort(port)
    scene = screen.CreateScene("MainScene")
    screen.Show()

    input = CreateObject("roInput")
    input.SetMessagePort(port)

    launch = svReadStartArgs(args)
    scene.savedServerUrl = svReadSavedServer()
    scene.launchRequest = launch
    scene.ObserveField("reachedServer", port)

    while true
        msg = Wait(0, port)
        kind = type(msg)
        if kind = "roSGScreenEvent" then
            if msg.IsScreenClosed() then return
        else if kind = "roInputEvent" then
            if msg.IsInput() then scene.inputRequest = svReadStartArgs(msg.GetInfo())
        else if kind = "roSGNodeEvent" then
            if msg.GetField() = "reachedServer" then svSaveServer(msg.GetData())
        end if
    end while
end sub

' The last server address that answered is kept on the set, so that starting
' the channel from the set's home screen finds the library again.
function svReadSavedServer() as string
    section = CreateObject("roRegistrySection", "solvarine")
    if not section.Exists("serverUrl") then return ""
    return svCleanServerUrl(section.Read("serverUrl"))
end function

sub svSaveServer(serverUrl as dynamic)
    clean = svCleanServerUrl(serverUrl)
    if clean = "" then return
    section = CreateObject("roRegistrySection", "solvarine")
    if section.Exists("serverUrl") and section.Read("serverUrl") = clean then return
    section.Write("serverUrl", clean)
    section.Flush()
end sub
