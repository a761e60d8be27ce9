' readrecords.vbs - Serimux automation sample.
'
' Prints every record that Serimux delivers, for one minute, and asks the
' device on COM5 for a reading first.
'
' Run it in a command prompt:   cscript //nologo readrecords.vbs
' Serimux (serimux.exe) must be running, with the port open.

Option Explicit

Const PORT = 5          ' the COM port of your device
Const SECONDS = 60      ' how long to listen

Dim smx, stopAt

' Connect to the Serimux automation server. The second argument makes
' Windows Script Host call the Sub smx_DataReceived below for each record.
Set smx = WScript.CreateObject("SERIMUX.ComInterface", "smx_")

' 1 = COM port, 2 = keyboard device
WScript.Echo "Port " & PORT & " is of type " & smx.GetDeviceType(PORT)
WScript.Echo "Device: " & smx.GetDeviceInfo(PORT)

' Send the print command "P" with CR LF to the device (a scale, for example).
smx.WriteData PORT, "P{CR}{LF}"

WScript.Echo "Listening for " & SECONDS & " seconds ..."
stopAt = DateAdd("s", SECONDS, Now)
Do While Now < stopAt
    WScript.Sleep 100       ' events are delivered while the script sleeps
Loop

Set smx = Nothing
WScript.Echo "Done."

' Called once for every record of every port, after the filters.
Sub smx_DataReceived(ByVal ComPort, ByVal FilteredData)
    WScript.Echo Now & "  COM" & ComPort & "  " & FilteredData
End Sub
