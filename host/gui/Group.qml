// A titled frame around related elements.
import QtQuick
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

T.GroupBox {
    id: root
    default property alias items: column.data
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
