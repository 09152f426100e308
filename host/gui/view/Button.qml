// Sends its `send` template, %1..%9 the values of the controls in `args`.
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T

T.Button {
    id: root
    property string label
    property string send
    property list<QtObject> args
    // For the style's layout; shown only by the plain label below.
    text: label
    contentItem: PlainLabel {
        text: root.label
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    onClicked: {
        // A plain array of the controls: what the session takes.
        const controls = []
        for (let i = 0; i < args.length; ++i)
            controls.push(args[i])
        Session.sendTemplate(send, controls)
    }
}
