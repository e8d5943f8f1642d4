object Form1: TForm1
  Left = 0
  Top = 0
  BorderStyle = bsDialog
  Caption = 'Gebruiksvoorwaarden'
  ClientHeight = 299
  ClientWidth = 398
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  OldCreateOrder = False
  Position = poDefault
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Memo1: TMemo
    Left = 0
    Top = 0
    Width = 398
    Height = 265
    Align = alTop
    Lines.Strings = (
      'Gebruiksvoorwaarden'
      ''
      'Dit programma wist alle gegevens op de gekozen schijf en maakt er een'
      'leeg FAT32-bestandssysteem op. Controleer de schijfletter voordat u'
      'op Format drukt: gewiste gegevens zijn niet terug te halen.'
      ''
      'Het programma wordt geleverd zoals het is, zonder enige garantie.'
      'Gebruik is voor eigen risico.')
    TabOrder = 0
  end
  object BitBtn1: TBitBtn
    Left = 168
    Top = 271
    Width = 75
    Height = 25
    Kind = bkOK
    NumGlyphs = 2
    TabOrder = 1
  end
end
