// The server messages that belong to one job kind or another.

import type {
  EpubCompleteMsg,
  EpubErrorMsg,
  EpubProgressMsg,
  FileTranslationCompleteMsg,
  FileTranslationErrorMsg,
  FileTranslationProgressMsg,
  FolderMessage,
  MangaCancelledMsg,
  MangaErrorMsg,
  MangaFolderMessage,
  MangaProgressMsg,
  MangaResultMsg,
  VolumeRunMessage,
} from '../protocol';

export type JobMessage =
  | FileTranslationProgressMsg
  | FileTranslationCompleteMsg
  | FileTranslationErrorMsg
  | EpubProgressMsg
  | EpubCompleteMsg
  | EpubErrorMsg
  | FolderMessage
  | MangaProgressMsg
  | MangaResultMsg
  | MangaCancelledMsg
  | MangaErrorMsg
  | MangaFolderMessage
  | VolumeRunMessage;
