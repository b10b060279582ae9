// The Review Sheet dialog: previews the sheet of the current tab at once,
// redraws it when the hashes arrive, prints it and saves it as HTML.

import { stampedHost, type HostApi } from '../host/host-api';
import { list, type OpenReport } from '../model/report';
import { createEl } from '../widgets/dom';
import { showModal } from '../widgets/modal';
import { printHtml } from './print';
import { reviewSheetFileName, reviewSheetHtml, type SheetHashes } from './review-sheet';
import { renderSheetPreview } from './sheet-preview';
import { toolFileLine } from './tool-dialogs';

export function openReviewSheetDialog(host: HostApi, active: OpenReport): void {
  const { report } = active;
  const date = new Date().toISOString().slice(0, 10);
  let hashes: SheetHashes | null = null;
  const sheet = () => reviewSheetHtml(report, hashes, date);

  const body = createEl('div', 'tool-body review-body');
  body.appendChild(toolFileLine(active));
  const progress = createEl('div', 'tool-progress', "Computing the file's SHA-256…");
  const preview = createEl('div', 'review-preview');
  preview.setAttribute('role', 'document');
  preview.setAttribute('aria-label', 'Review sheet preview');
  const actions = createEl('div', 'tool-actions');
  const print = createEl('button', 'modal-btn', 'Print / Save as PDF');
  print.type = 'button';
  print.addEventListener('click', () => printHtml(sheet()));
  const save = createEl('button', 'modal-btn primary', 'Save HTML…');
  save.type = 'button';
  save.addEventListener('click', () => {
    void host.saveTextFile(reviewSheetFileName(report.file.name), sheet()).then((written) => {
      if (written) save.textContent = 'Saved';
    });
  });
  actions.append(print, save);
  body.append(progress, preview, actions);
  renderSheetPreview(preview, sheet());

  showModal({ title: 'Review Sheet', message: body, buttons: [{ label: 'Close' }] });
  body.closest('.modal')?.classList.add('tool-modal', 'review-modal');

  // Every file hashes at once, as the report found it; a transform without a
  // path counts as failed.
  const reads = stampedHost(host, report);
  const transforms = list(report.transforms).map((t) =>
    t.path
      ? reads.hashFile(t.path).then(
          (h) => h.sha256,
          () => null,
        )
      : Promise.resolve(null),
  );
  void reads.hashFile(active.path).then(
    async (file) => {
      const done = await Promise.all(transforms);
      hashes = { sha256: file.sha256, sha1: file.sha1, transforms: done };
      progress.textContent = '';
      renderSheetPreview(preview, sheet());
    },
    (failure: unknown) => {
      progress.className = 'tool-progress tool-progress-error';
      progress.textContent = `Couldn't hash the file: ${String(failure)}`;
    },
  );
}
