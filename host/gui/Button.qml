// Sends its `send` template, %1..%9 the values of the controls in `args`.
import QtQuick
import G0lab
import QtQuick.Controls.Basic as T

T.Button {
    id: root
    property string label
    property string send
    property list<QtObject> args
    property string example
    text: label
    onClicked: Session.sendTemplate(send, args)
}
