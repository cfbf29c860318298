' Content nodes for the tiles of rows and grids, made from cards.

function svCardContent(card as object) as object
    node = CreateObject("roSGNode", "ContentNode")
    node.title = card.title
    node.HDPosterUrl = card.thumb
    node.shortDescriptionLine1 = svCardCaption(card)
    node.addFields({ kind: card.kind })
    return node
end function

function svRowContent(row as object) as object
    node = CreateObject("roSGNode", "ContentNode")
    node.title = row.title
    for each card in row.cards
        node.appendChild(svCardContent(card))
    end for
    return node
end function

function svGridContent(cards as object) as object
    node = CreateObject("roSGNode", "ContentNode")
    svAppendCards(node, cards)
    return node
end function

sub svAppendCards(node as object, cards as object)
    for each card in cards
        node.appendChild(svCardContent(card))
    end for
end sub
