// Text from the device's UI description, shown as it is: never read as rich
// text, StyledText or Markdown (which could load images from anywhere).
import QtQuick
import QtQuick.Controls.Basic as T

T.Label {
    textFormat: Text.PlainText
}
