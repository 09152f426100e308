// An on/off switch that sends `sendOn` or `sendOff`.
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T

T.Switch {
    id: root
    property string label
    property string sendOn
    property string sendOff
    // For the style's layout; shown only by the plain label below.
    text: label
    contentItem: PlainLabel {
        leftPadding: root.indicator ? root.indicator.width + root.spacing : 0
        verticalAlignment: Text.AlignVCenter
        text: root.label
        elide: Text.ElideRight
    }
    onToggled: Session.send(checked ? sendOn : sendOff)
}
