// Drag handles on a header's cells; widths live for the page, per column set.

const widthsStore = new Map<string, string[]>();
const MIN_WIDTH = 32;

export interface ColumnResizeOptions {
  scope: HTMLElement;
  varName: string;
  defaults: string[];
  spring: number;
  id: string;
}

export function attachColumnResize(header: HTMLElement, options: ColumnResizeOptions): void {
  const cells = Array.from(header.children) as HTMLElement[];
  if (header.dataset['resizePrepared'] === '1' || cells.length !== options.defaults.length) return;
  header.dataset['resizePrepared'] = '1';
  let widths = widthsStore.get(options.id);
  if (!widths) {
    widths = [...options.defaults];
    widthsStore.set(options.id, widths);
  }
  const list = widths;
  const apply = () => options.scope.style.setProperty(options.varName, list.join(' '));
  cells.forEach((cell, index) => {
    if (index === options.spring) return;
    cell.classList.add('col-resizable');
    const handle = document.createElement('div');
    handle.className = 'col-resize';
    handle.addEventListener('mousedown', (event) => {
      event.preventDefault();
      event.stopPropagation();
      const startX = event.clientX;
      const startWidth = cell.getBoundingClientRect().width;
      const body = document.body;
      const oldCursor = body.style.cursor;
      const oldSelect = body.style.userSelect;
      body.style.cursor = 'col-resize';
      body.style.userSelect = 'none';
      const move = (e: MouseEvent) => {
        list[index] = `${Math.round(Math.max(MIN_WIDTH, startWidth + (e.clientX - startX)))}px`;
        apply();
      };
      const up = () => {
        body.style.cursor = oldCursor;
        body.style.userSelect = oldSelect;
        document.removeEventListener('mousemove', move);
        document.removeEventListener('mouseup', up);
      };
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
    });
    handle.addEventListener('dblclick', (event) => {
      event.stopPropagation();
      list[index] = options.defaults[index]!;
      apply();
    });
    handle.addEventListener('click', (event) => event.stopPropagation());
    cell.appendChild(handle);
  });
  apply();
}
