' Starting a fetch from a screen: the reply arrives in the named callback,
' whose event's GetRoSGNode() is the task (its url tells which request it was).
function svFetch(url as string, callback as string) as object
    task = CreateObject("roSGNode", "FetchTask")
    task.url = url
    task.ObserveField("reply", callback)
    task.control = "run"
    return task
end function
