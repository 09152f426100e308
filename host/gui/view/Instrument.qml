// The root of a UI description: a title and its tabs, shown as a tab bar.
// Delegates reach the ids around them; their data comes as required properties.
pragma ComponentBehavior: Bound
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

Item {
    id: root
    property string title
    default property list<Item> tabs
    property alias currentIndex: bar.currentIndex

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        T.TabBar {
            id: bar
            Layout.fillWidth: true
            Repeater {
                model: root.tabs.length
                T.TabButton {
                    id: tabButton
                    required property int index
                    text: (root.tabs[index] as Tab)?.title ?? ""
                    contentItem: PlainLabel {
                        text: tabButton.text
                        font: tabButton.font
                        color: tabButton.checked ? tabButton.palette.windowText
                                                 : tabButton.palette.brightText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                }
            }
        }
        StackLayout {
            id: stack
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: bar.currentIndex
        }
    }
    Component.onCompleted: {
        for (let i = 0; i < tabs.length; ++i)
            tabs[i].parent = stack
    }
}
