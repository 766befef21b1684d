#!/usr/bin/python3
"""Templates for the report tests, made with the outside writers (python-docx, openpyxl), and
read-back checks of what the program wrote. Usage:
  office_fixtures.py make DIR          writes DIR/report.docx, DIR/report.xlsx, DIR/plain.docx
  office_fixtures.py check-docx FILE   prints what an outside reader sees, as JSON
  office_fixtures.py check-xlsx FILE
"""
import json
import struct
import sys
import zipfile
import zlib


def png(width, height, rgb=(200, 30, 30)):
    raw = b''.join(b'\x00' + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def make_docx(path, folder):
    import docx
    from docx.shared import Inches
    d = docx.Document()
    p = d.add_paragraph()
    p.add_run('Year {{YY')          # a placeholder the word processor split over two runs
    r = p.add_run('YY}} month {{mm}}')
    r.bold = True
    d.add_paragraph('Unit {{lu}} area {{su}} angle {{au}}')
    d.add_paragraph('Second {{MT.1.2.2}} last {{MT.1.-1.2}} unknown {{XYZ}} left {{MT.9.1.1}}')
    t1 = d.add_table(rows=1, cols=1)
    t1.cell(0, 0).text = '{{MT}}'
    t2 = d.add_table(rows=2, cols=3)
    t2.cell(0, 0).text = 'Name'
    t2.cell(0, 1).text = '{{MT.1.1}}'
    t2.cell(0, 2).text = 'x'
    t2.cell(1, 0).text = '{{MT.2}}'
    img = folder + '/ph.png'
    open(img, 'wb').write(png(8, 8))
    first = d.add_paragraph().add_run().add_picture(img, width=Inches(2), height=Inches(1))
    first._inline.docPr.set('descr', '{{IP2}}')
    second = d.add_paragraph().add_run().add_picture(img, width=Inches(2), height=Inches(1))
    second._inline.docPr.set('title', '{{IP1}}')
    section = d.sections[0]
    section.header.paragraphs[0].text = 'Header {{YYYY}}'
    d.save(path)


def make_plain_docx(path):
    import docx
    d = docx.Document()
    d.add_paragraph('Nothing to fill here.')
    d.save(path)


DRAWING = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
           '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
           'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
           'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
           '<xdr:twoCellAnchor editAs="oneCell"><xdr:from><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff>'
           '<xdr:row>0</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>6</xdr:col>'
           '<xdr:colOff>0</xdr:colOff><xdr:row>2</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>'
           '<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="Placeholder" title="{{IP}}"/><xdr:cNvPicPr/></xdr:nvPicPr>'
           '<xdr:blipFill><a:blip r:embed="rId1"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>'
           '<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1828800" cy="914400"/></a:xfrm>'
           '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/></xdr:twoCellAnchor>'
           '</xdr:wsDr>')


def add_xlsx_picture(path):
    """openpyxl needs PIL for pictures; the drawing part is added by hand instead."""
    src = zipfile.ZipFile(path)
    parts = {n: src.read(n) for n in src.namelist()}
    src.close()
    parts['xl/drawings/drawing1.xml'] = DRAWING.encode()
    parts['xl/drawings/_rels/drawing1.xml.rels'] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/image1.png"/>'
        '</Relationships>').encode()
    parts['xl/media/image1.png'] = png(8, 8)
    parts['xl/worksheets/_rels/sheet1.xml.rels'] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rIdD1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing" Target="../drawings/drawing1.xml"/>'
        '</Relationships>').encode()
    sheet = parts['xl/worksheets/sheet1.xml'].decode()
    if 'xmlns:r=' not in sheet.split('>', 2)[1]:
        sheet = sheet.replace('<worksheet ', '<worksheet xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ', 1)
    sheet = sheet.replace('</worksheet>', '<drawing r:id="rIdD1"/></worksheet>')
    parts['xl/worksheets/sheet1.xml'] = sheet.encode()
    ct = parts['[Content_Types].xml'].decode()
    ct = ct.replace('<Override ', '<Default Extension="png" ContentType="image/png"/><Override PartName="/xl/drawings/drawing1.xml" '
                    'ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/><Override ', 1)
    parts['[Content_Types].xml'] = ct.encode()
    out = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
    for n, b in parts.items():
        out.writestr(n, b)
    out.close()


def make_xlsx(path):
    import openpyxl
    from openpyxl.styles import Font
    wb = openpyxl.Workbook()
    ws = wb.active
    ws['A1'] = 'Report {{YYYY}}'
    ws['A2'] = '{{LU}}'
    ws['B2'] = '{{MT.1.2.2}}'
    ws['C2'] = 'n={{MT.1.-1.1}}'
    ws['A4'] = '{{MH}}'
    ws['A5'] = '{{MT}}'
    for c in ('A5', 'B5', 'C5'):
        ws[c].font = Font(bold=True)
    ws['A6'] = 'Total'
    ws['B6'] = '=SUM(B5:B5)'
    ws.merge_cells('A8:B8')
    ws['A8'] = 'merged'
    ws['Z130'] = '{{MT}}'     # below the rows looked at
    ws['AA3'] = '{{MT}}'      # right of the columns looked at
    wb.save(path)
    add_xlsx_picture(path)


def check_docx(path):
    import docx
    d = docx.Document(path)
    out = {
        'paragraphs': [p.text for p in d.paragraphs],
        'tables': [[[c.text for c in row.cells] for row in t.rows] for t in d.tables],
        'pictures': [[s.width, s.height] for s in d.inline_shapes],
        'header': [p.text for p in d.sections[0].header.paragraphs],
        'titles': [s._inline.docPr.get('title') or s._inline.docPr.get('descr') or '' for s in d.inline_shapes],
    }
    media = [n for n in zipfile.ZipFile(path).namelist() if n.startswith('word/media/')]
    out['media'] = len(media)
    print(json.dumps(out))


def check_xlsx(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                cells[c.coordinate] = [c.value, type(c.value).__name__, bool(c.font and c.font.b), c.number_format]
    out = {'cells': cells, 'merged': [str(m) for m in ws.merged_cells.ranges], 'images': len(ws._images)}
    z = zipfile.ZipFile(path)
    out['media'] = len([n for n in z.namelist() if n.startswith('xl/media/')])
    drawing = z.read('xl/drawings/drawing1.xml').decode() if 'xl/drawings/drawing1.xml' in z.namelist() else ''
    out['drawing'] = drawing
    print(json.dumps(out, default=str))


if __name__ == '__main__':
    cmd, arg = sys.argv[1], sys.argv[2]
    if cmd == 'make':
        open(arg + '/wide.png', 'wb').write(png(40, 20, (10, 120, 10)))
        open(arg + '/tall.png', 'wb').write(png(20, 40, (10, 10, 160)))
        make_docx(arg + '/report.docx', arg)
        make_plain_docx(arg + '/plain.docx')
        make_xlsx(arg + '/report.xlsx')
    elif cmd == 'check-docx':
        check_docx(arg)
    elif cmd == 'check-xlsx':
        check_xlsx(arg)
