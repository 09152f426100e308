// A tick box; its value is "1" when ticked, else "0".
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T

T.CheckBox {
    id: root
    property string label
    readonly property string valueText: checked ? "1" : "0"
    // For the style's layout; shown only by the plain label below.
    text: label
    contentItem: PlainLabel {
        leftPadding: root.indicator ? root.indicator.width + root.spacing : 0
        verticalAlignment: Text.AlignVCenter
        text: root.label
        elide: Text.ElideRight
    }
}
