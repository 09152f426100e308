// An on/off switch that sends `sendOn` or `sendOff`.
import QtQuick
import G0lab
import QtQuick.Controls.Basic as T

T.Switch {
    id: root
    property string label
    property string sendOn
    property string sendOff
    text: label
    onToggled: Session.send(checked ? sendOn : sendOff)
}
