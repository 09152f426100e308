// A titled frame around related elements.
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

T.GroupBox {
    id: root
    default property alias items: column.data
    label: PlainLabel {
        x: root.leftPadding
        width: root.availableWidth
        text: root.title
        elide: Text.ElideRight
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 6
    }
    Component.onCompleted: {
        for (let i = 0; i < column.children.length; ++i)
            column.children[i].Layout.fillWidth = true
    }
}
