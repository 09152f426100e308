// A line of text for people.
import QtQuick
import QtQuick.Controls.Basic as T

T.Label {
    wrapMode: Text.WordWrap
    color: "#444444"
}
