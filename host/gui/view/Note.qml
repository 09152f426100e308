// A line of text for people.
import QtQuick
import G0labView

PlainLabel {
    wrapMode: Text.WordWrap
    color: "#444444"
}
