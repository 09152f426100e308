// One tab: a plot, when it has one, fills the left and every other element
// is stacked in a column on the right. Without a plot the elements fill
// columns side by side, top to bottom, in the document's order.
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

Item {
    id: tab
    property string title
    default property list<Item> items
    readonly property real columnWidth: Math.max(300, Math.min(600, (tab.width - 48) / 2))

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 12
        Item {
            id: plotArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: children.length > 0
        }
        T.ScrollView {
            id: side
            Layout.fillHeight: true
            Layout.fillWidth: !plotArea.visible
            // Without a plot it fills the tab whatever its content says.
            Layout.preferredWidth: plotArea.visible ? 350 : 100
            // Columns side by side scroll neither way: a scroll bar that came
            // and went would change the room the columns fill, and so itself.
            T.ScrollBar.horizontal.policy: T.ScrollBar.AlwaysOff
            contentWidth: plotArea.visible ? column.width : side.availableWidth
            contentHeight: plotArea.visible ? column.implicitHeight : side.availableHeight
            Item {
                implicitWidth: plotArea.visible ? column.width : side.availableWidth
                implicitHeight: plotArea.visible ? column.implicitHeight : side.availableHeight
                ColumnLayout {
                    id: column
                    visible: plotArea.visible
                    width: 330
                    spacing: 6
                }
                Flow {
                    id: columns
                    visible: !plotArea.visible
                    flow: Flow.TopToBottom
                    width: side.availableWidth
                    height: side.availableHeight
                    spacing: 10
                }
            }
        }
    }
    Component.onCompleted: {
        let plot = false
        for (let i = 0; i < items.length; ++i)
            plot = plot || items[i].fillsTab === true
        for (let i = 0; i < items.length; ++i) {
            const item = items[i]
            if (item.fillsTab === true) {
                item.parent = plotArea
                item.anchors.fill = plotArea
            } else if (plot) {
                item.parent = column
                item.Layout.fillWidth = true
            } else {
                item.parent = columns
                item.width = Qt.binding(() => tab.columnWidth)
            }
        }
    }
}
