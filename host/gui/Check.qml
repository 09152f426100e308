// A tick box; its value is "1" when ticked, else "0".
import QtQuick
import QtQuick.Controls.Basic as T

T.CheckBox {
    id: root
    property string label
    text: label
    readonly property string valueText: checked ? "1" : "0"
}
